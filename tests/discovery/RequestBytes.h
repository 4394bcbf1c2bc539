// The discovery request as every client sends it, as hex text for the
// tests' tables: length 56, the key, operation 0, zeros.
#pragma once

#include <cstddef>
#include <string>

namespace ferrolink::test {

// n zero bytes, as hex text.
inline std::string zeros(std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += " 00";
    return text;
}

inline const std::string kDiscoveryRequest = "38 00 5A A5 00" + zeros(51);

} // namespace ferrolink::test
