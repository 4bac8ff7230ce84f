// What the site recipes do on a loaded page: the action manager (a page's scripted actions
// after load and on their triggers) and the password manager (a login form filled and sent),
// each a script the client runs in a world of its own in the loaded frame.
//
// A view made with a recipe file reads it once (WebSiteRecipes); whenever a frame stops loading,
// the recipes of its address (the player's built-in ones first) run in a world of their own in
// that frame (Page.createIsolatedWorld, then Runtime.evaluate): it shares the page's document, not
// its scripts, so call code reaches the DOM but not the page's own functions. The player's login
// goes only where a recipe asks, only into an https main frame of the credentials' own origin, and
// never to call code (its context has no user name or password); the password manager runs only
// there. A view with the scrollbar option "disabled" also hides the page's overflow at every main-
// frame load end. The action manager's console lines reach the render log like the page's.
#pragma once

#include "utils/JSON.h"

#include <string>
#include <vector>

namespace svg::chromium {

// The sources, which define the functions the wrappers below call.
extern const char* const kActionManagerScript;
extern const char* const kPasswordManagerScript;

// A login for the scripts: empty user and password mean none.
struct PageLogin {
    std::string user, password;
    bool present = false;
};

// The action manager's whole call for the recipes' "onload" and "later" actions, with the login
// as its context (the text null without one); empty when no recipe has an action.
std::string actionManagerCall(const std::vector<JSON::Ptr>& recipes, const PageLogin& login);
// The password manager's whole call with the recipes' form selectors (later recipes win);
// empty without a login.
std::string passwordManagerCall(const std::vector<JSON::Ptr>& recipes, const PageLogin& login);

} // namespace svg::chromium
