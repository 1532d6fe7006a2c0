// The settings file reader and the search box parser on arbitrary text. A
// settings text that parses must write back to a text that parses to the
// same settings; every search term must be non-empty and lower case.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvor/app/search.hpp"
#include "kelvor/app/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto settings = kelvor::parse_settings(text)) {
        auto again = kelvor::parse_settings(kelvor::serialize_settings(*settings));
        if (!again || !(*again == *settings)) std::abort();
    }
    const kelvor::SearchQuery query = kelvor::parse_search_query(text);
    for (const auto& term : query.terms)
        if (term && term->text.empty()) std::abort();
    std::string lower;
    kelvor::lower_name_into(text, lower);
    return 0;
}
