// The settings file a camera driver module may keep beside its file: lines
// "key = value", '#' starts a comment, blank lines are ignored. Header-only
// plain C++, for the modules built in this tree.
#pragma once

#include <fstream>
#include <functional>
#include <string>

namespace modulesettings {

inline std::string trim(const std::string &text)
{
    size_t a = text.find_first_not_of(" \t\r");
    size_t b = text.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// Hands every setting to accept, which says whether it is valid. A missing
// file is no error (every setting has its default); a setting accept refuses
// is, with *why naming the file, the line and the setting.
inline bool
read(const std::string &file,
     const std::function<bool(const std::string &key, const std::string &value)> &accept,
     std::string *why)
{
    std::ifstream in(file);
    if (!in)
        return true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        if (!accept(key, value)) {
            *why = file + ":" + std::to_string(number) + ": bad setting '" + line + "'";
            return false;
        }
    }
    return true;
}

// A whole decimal number in min..max.
inline bool number(const std::string &value, long min, long max, long *out)
{
    char *end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < min || n > max)
        return false;
    *out = n;
    return true;
}

} // namespace modulesettings
