#pragma once

#include <functional>
#include <memory>

namespace kestrion {

// A top-level window as its controller drives it, over the view value `Vue`
// it shows. The Qt form is FenetreKestrion; tests give a recording fake.
template <class Vue> class FenetreControlee {
public:
    virtual ~FenetreControlee() = default;
    // The window shows a new view value in place (no new window, no focus).
    virtual void remplacer(const Vue& vue) = 0;
    // Activates the application, makes the window key and brings it to the front.
    virtual void mettreDevant() = 0;
    // Called when the person closes the window. An empty function detaches the
    // controller, so a closing it makes itself is not reported.
    virtual void changerSurFermeture(std::function<void()> surFermeture) = 0;
    virtual void fermer() = 0;
};

template <class Vue> using FabriqueFenetre = std::function<std::unique_ptr<FenetreControlee<Vue>>(const Vue& vue)>;

// What closures handed to windows and views hold: their controller, weakly.
template <class T> class LienFaible {
public:
    explicit LienFaible(T* cible) : cible_(std::make_shared<T*>(cible)) {}
    std::weak_ptr<T*> faible() const { return cible_; }

    template <class F> static auto appeler(const std::weak_ptr<T*>& lien, F&& f) {
        if (auto p = lien.lock()) f(**p);
    }

private:
    std::shared_ptr<T*> cible_;
};

} // namespace kestrion
