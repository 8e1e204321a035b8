// What the team reads for the Graph API's error codes a shop meets: what
// happened and what to do, in French. Meta's own text stands for the others.
#pragma once

#include <string_view>

namespace velk::meta {

// The French text of Meta's error `code`; empty for a code not in the table.
std::string_view texte_du_code(long long code);

// Whether Meta asks to send again later for `code`: a rate limit of the
// number (130429) or of messages to one customer (131056), an unknown error
// (131000) or an overloaded service (131016).
bool code_plus_tard(long long code);

}  // namespace velk::meta
