/*
 * Reads desktop facts from an X display and changes how its windows are treated, over a
 * short-lived XCB connection that each public method opens for itself. The compositor and the tray
 * host are found as owners of selections named after the default screen's number. Window changes
 * travel on that private connection, so each method pushes them to the server before the
 * connection closes. A display that cannot be reached gives false, an empty optional or no action.
 */
#include "platform/tray/BureauX11.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrion {

namespace {

struct Deconnexion {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connexion = std::unique_ptr<xcb_connection_t, Deconnexion>;

// XCB allocates replies and errors with malloc, hence free; a null reply means the request failed.
template <class T> using Reponse = std::unique_ptr<T, decltype(&std::free)>;

// The screen number comes from the display name: ":0.1" gives 1.
struct Ouverte {
    Connexion connexion;
    int ecran = 0;
};

std::optional<Ouverte> ouvrir(const std::string& affichage) {
    int ecran = 0;
    Connexion c(xcb_connect(affichage.empty() ? nullptr : affichage.c_str(), &ecran));
    // xcb_connect signals failure by an error state on the object it returns, which still has to
    // go through xcb_disconnect; the deleter does that.
    if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
    return Ouverte{std::move(c), ecran};
}

xcb_atom_t atome(xcb_connection_t* c, const std::string& nom) {
    // The 0 has the server create an unknown atom, so XCB_ATOM_NONE here means a failed request,
    // not an unused name.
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
    // On screen 0 this looks up _NET_WM_CM_S0, a selection a compositing manager holds while it
    // runs.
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
    // Asks for at most 12 units of 32 bits; a shorter value will do if it holds the three
    // foreground components, 12 bytes.
    Reponse<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, zone, couleurs, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &std::free);
    // Twelve 16-bit components: foreground, error, warning, success.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < int(3 * sizeof(std::uint32_t)))
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // Keeps the high byte of a 16-bit component: 0x8000 gives 0x80. Larger values are clamped
    // first, so 0x10000 gives 0xff and not 0.
    auto octet = [](std::uint32_t x) { return std::uint8_t(std::min<std::uint32_t>(x, 0xffff) >> 8); };
    return CouleurRgb{octet(v[0]), octet(v[1]), octet(v[2])};
}

void BureauX11::horsBarreDesTaches(std::uint32_t fenetre, const std::string& affichage) {
    auto o = ouvrir(affichage);
    if (!o) return;
    xcb_connection_t* c = o->connexion.get();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the default screen, whose root window the message below is sent to.
    for (int i = 0; i < o->ecran && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    Reponse<xcb_get_window_attributes_reply_t> attributs(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, fenetre), nullptr), &std::free);
    if (!attributs) return; // no such window
    const xcb_atom_t etat = atome(c, "_NET_WM_STATE");
    // Only a truly unmapped window takes this path; one that is mapped under an unmapped parent is
    // unviewable and goes through the window manager.
    if (attributs->map_state == XCB_MAP_STATE_UNMAPPED) {
        std::vector<xcb_atom_t> atomes;
        Reponse<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, fenetre, etat, XCB_ATOM_ATOM, 0, 64), nullptr),
            &std::free);
        // An unset property comes back with format 0 and leaves the list empty. States already
        // present are carried over, because the write below replaces the whole property.
        if (r && r->format == 32) {
            const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
            atomes.assign(v, v + xcb_get_property_value_length(r.get()) / int(sizeof(xcb_atom_t)));
        }
        for (const char* nom : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            if (const xcb_atom_t a = atome(c, nom); std::find(atomes.begin(), atomes.end(), a) == atomes.end())
                atomes.push_back(a);
        // Checked, so the state is in place before the caller's own connection maps the window.
        Reponse<xcb_generic_error_t> erreur(
            xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, fenetre, etat, XCB_ATOM_ATOM, 32,
                                                             std::uint32_t(atomes.size()), atomes.data())),
            &std::free);
        return;
    }
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = fenetre;
    m.type = etat;
    m.data.data32[0] = 1; // add
    m.data.data32[1] = atome(c, "_NET_WM_STATE_SKIP_TASKBAR");
    m.data.data32[2] = atome(c, "_NET_WM_STATE_SKIP_PAGER");
    m.data.data32[3] = 1; // from an application
    // Window managers listen on the root with these masks; sent to the window itself, the request
    // would not reach them.
    xcb_send_event(c, 0, it.data->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    // xcb_disconnect does not flush, so the event could otherwise be lost when the connection
    // closes on return.
    xcb_flush(c);
}

} // namespace kestrion

namespace kestrion {

void BureauX11::corpsVisible(std::uint32_t fenetre, const Marges& marge, int largeur, int hauteur,
                             const std::string& affichage) {
    auto o = ouvrir(affichage);
    if (!o) return;
    xcb_connection_t* c = o->connexion.get();
    // In the order _GTK_FRAME_EXTENTS uses. A negative margin becomes 0, where a bare cast would
    // turn -1 into 4294967295.
    const std::uint32_t bords[4] = {std::uint32_t(std::max(0, marge.gauche)), std::uint32_t(std::max(0, marge.droite)),
                                    std::uint32_t(std::max(0, marge.haut)), std::uint32_t(std::max(0, marge.bas))};
    // Waits for the server's verdict. The error is kept only to be freed: a refusal does not stop
    // the input region from being tried.
    Reponse<xcb_generic_error_t> erreur(
        xcb_request_check(c,
                          xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, fenetre, atome(c, "_GTK_FRAME_EXTENTS"),
                                                      XCB_ATOM_CARDINAL, 32, 4, bords)),
        &std::free);
    // This reply belongs to the connection's cache and must not be freed, hence the plain pointer.
    const xcb_query_extension_reply_t* forme = xcb_get_extension_data(c, &xcb_shape_id);
    if (!forme || !forme->present) return;
    // In window coordinates, with the size of the body alone: margins of 10 left and 8 top around
    // a 300 by 200 body accept input at x 10 to 309 and y 8 to 207. A zero size leaves the window
    // no pointer input.
    const xcb_rectangle_t r{std::int16_t(marge.gauche), std::int16_t(marge.haut), std::uint16_t(std::max(0, largeur)),
                            std::uint16_t(std::max(0, hauteur))};
    Reponse<xcb_generic_error_t> refus(
        xcb_request_check(c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                          XCB_CLIP_ORDERING_UNSORTED, fenetre, 0, 0, 1, &r)),
        &std::free);
}

} // namespace kestrion
