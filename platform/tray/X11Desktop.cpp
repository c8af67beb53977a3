#include "platform/tray/X11Desktop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kestrion {

namespace {

struct Deconnexion {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connexion = std::unique_ptr<xcb_connection_t, Deconnexion>;

template <class T> using Reponse = std::unique_ptr<T, decltype(&std::free)>;

struct Ouverte {
    Connexion connexion;
    int ecran = 0;
};

std::optional<Ouverte> ouvrir(const std::string& affichage) {
    int ecran = 0;
    Connexion c(xcb_connect(affichage.empty() ? nullptr : affichage.c_str(), &ecran));
    if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
    return Ouverte{std::move(c), ecran};
}

xcb_atom_t atome(xcb_connection_t* c, const std::string& nom) {
    Reponse<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(nom.size()), nom.c_str()), nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t proprietaire(xcb_connection_t* c, const std::string& selection) {
    const xcb_atom_t a = atome(c, selection);
    if (a == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    Reponse<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr),
                                               &std::free);
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool BureauX11::compositeurActif(const std::string& affichage) {
    auto o = ouvrir(affichage);
    if (!o) return false;
    return proprietaire(o->connexion.get(), "_NET_WM_CM_S" + std::to_string(o->ecran)) != XCB_WINDOW_NONE;
}

std::optional<CouleurRgb> BureauX11::couleurTexteZone(const std::string& affichage) {
    auto o = ouvrir(affichage);
    if (!o) return std::nullopt;
    xcb_connection_t* c = o->connexion.get();
    const xcb_window_t zone = proprietaire(c, "_NET_SYSTEM_TRAY_S" + std::to_string(o->ecran));
    if (zone == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t couleurs = atome(c, "_NET_SYSTEM_TRAY_COLORS");
    if (couleurs == XCB_ATOM_NONE) return std::nullopt;
    Reponse<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, zone, couleurs, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &std::free);
    // Twelve 16-bit components: foreground, error, warning, success.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < int(3 * sizeof(std::uint32_t)))
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    auto octet = [](std::uint32_t x) { return std::uint8_t(std::min<std::uint32_t>(x, 0xffff) >> 8); };
    return CouleurRgb{octet(v[0]), octet(v[1]), octet(v[2])};
}

void BureauX11::horsBarreDesTaches(std::uint32_t fenetre, const std::string& affichage) {
    auto o = ouvrir(affichage);
    if (!o) return;
    xcb_connection_t* c = o->connexion.get();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < o->ecran && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    const xcb_atom_t etat = atome(c, "_NET_WM_STATE");
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = fenetre;
    m.type = etat;
    m.data.data32[0] = 1; // add
    m.data.data32[1] = atome(c, "_NET_WM_STATE_SKIP_TASKBAR");
    m.data.data32[2] = atome(c, "_NET_WM_STATE_SKIP_PAGER");
    m.data.data32[3] = 1; // from an application
    xcb_send_event(c, 0, it.data->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(c);
}

} // namespace kestrion
