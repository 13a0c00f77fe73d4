// The programme guide's genre texts and the two-digit genre codes written
// into the programme side file, both ways. Texts are UTF-8; a word matches
// where its characters occur anywhere in the text.
#pragma once

#include <string>
#include <string_view>

namespace kiso::guide {

// The code of the first genre word, in table order, found in the text;
// "99" when none is, or for an empty text.
const char* GetGenreCodeFromText(std::string_view text);

// The name of the first code, in table order, found in the text; "その他"
// when none is.
void GetGenreNameFromCode(std::string* name, std::string_view code);

}  // namespace kiso::guide
