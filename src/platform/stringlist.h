#pragma once

// Failure: nothing here fails but operator[], which raises std::out_of_range.

#include <cstddef>
#include <string>
#include <vector>

// An ordered list of strings. An item may hold line breaks; the text form ends every item
// with CR LF, so an empty list's text is empty.
class TStringList {
public:
    void Add(std::string item) { FItems.push_back(std::move(item)); }
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const { return FItems.at(static_cast<std::size_t>(index)); }
    const std::vector<std::string>& Items() const { return FItems; }

    std::string Text() const
    {
        std::string text;
        for (const std::string& item : FItems) {
            text += item;
            text += "\r\n";
        }
        return text;
    }

private:
    std::vector<std::string> FItems;
};
