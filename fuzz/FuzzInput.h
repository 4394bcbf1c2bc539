// Reads a fuzz input front to back. Running out of bytes is not an error:
// every read then gives zero or an empty span, so any input is valid.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ferrolink::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : m_data(data, size)
    {
    }

    bool empty() const { return m_data.empty(); }

    std::uint8_t byte()
    {
        if (m_data.empty())
            return 0;
        const std::uint8_t value = m_data.front();
        m_data = m_data.subspan(1);
        return value;
    }

    // A length byte, then up to that many bytes.
    std::span<const std::uint8_t> chunk()
    {
        const std::size_t wanted = byte();
        const std::span<const std::uint8_t> taken = m_data.first(std::min(wanted, m_data.size()));
        m_data = m_data.subspan(taken.size());
        return taken;
    }

private:
    std::span<const std::uint8_t> m_data;
};

} // namespace ferrolink::fuzz
