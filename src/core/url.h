#pragma once
// Percent-encoding of the pieces that clients put into URLs.
#include <string>
#include <string_view>

namespace corvane {

// For a query name or value (and any other text that must stay one opaque piece): every
// byte except the letters, the digits and "-", ".", "_", "~" becomes "%XX" with upper-case
// hexadecimal digits, so "a b&c=d/é" gives "a%20b%26c%3Dd%2F%C3%A9".
std::string percent_encode_component(std::string_view s);

// For one segment of a URL path: like percent_encode_component, but the characters a
// path segment may hold as they are ("!$&'()*+,;=:@") stay; "/", "?", "#", "%", blanks and
// non-ASCII bytes are encoded.
std::string percent_encode_path_segment(std::string_view s);

}  // namespace corvane
