#pragma once
// A tag's genre as taggers show it: numeric references resolved to the names of the ID3v1 genre
// list (with the Winamp extensions), refinements kept, several values joined.

#include <string>
#include <string_view>
#include <vector>

namespace run {

// The name of genre number n of the ID3v1 list (0-79) and its Winamp extensions (80-191); empty
// for any other number.
std::string_view GenreName(int n);

// The genre text of a content-type frame's values (UTF-8, in frame order; ID3v2.4 keeps several
// values apart, older tags hold one). Each value gives names:
//   "17" (0-191)      the name of that number ("Rock")
//   "RX", "CR"        "Remix", "Cover"
//   "(17)(RX)..."     a name per reference, then the text after the references as written
//                     ("(17)Eurodisco": Rock, Eurodisco); a leading "((" stands for a literal "("
//   anything else     as written
// A number outside the list stays as written ("(200)", "200"), but 255, ID3v1's "no genre", gives
// nothing ("(255)", "255"; "(255)Eurodisco" gives Eurodisco). Empty values give nothing. The
// names are joined with "; ", each name once, in the order of its first appearance.
std::string GenreText(const std::vector<std::string>& values);

}  // namespace run
