// The lines of a text file, for tests that check what a module wrote.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace kiso::testing {

inline std::vector<std::string> FileLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace kiso::testing
