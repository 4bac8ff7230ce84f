// What the site recipes do on a loaded page: the action manager (a page's scripted actions
// after load and on their triggers) and the password manager (a login form filled and sent),
// each a script the client runs in a world of its own in the loaded frame.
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
