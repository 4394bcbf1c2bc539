// Converters kept for reuse: one of the same rates and width comes back,
// with nothing of its old stream left in it; others are made anew.
#include "stream/ConverterCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ferrolink {
namespace {

constexpr std::size_t kDatagramPairs = 240;

// Runs `datagrams` datagrams of a full-scale tone, or of silence, through
// the converter; returns the largest magnitude it handed out.
std::int32_t run(Resampler& converter, int datagrams, bool tone)
{
    std::int32_t largest = 0;
    converter.pairsReady.connect([&](std::span<const std::int32_t> iq) {
        for (const std::int32_t v : iq)
            largest = std::max(largest, std::abs(v));
    });
    std::vector<std::int32_t> iq(2 * kDatagramPairs, 0);
    for (int d = 0; d < datagrams; ++d) {
        for (std::size_t n = 0; tone && n < kDatagramPairs; ++n) {
            const double phase = 0.05 * static_cast<double>(static_cast<std::size_t>(d) * kDatagramPairs + n);
            iq[2 * n] = static_cast<std::int32_t>(8'000'000 * std::cos(phase));
            iq[2 * n + 1] = static_cast<std::int32_t>(8'000'000 * std::sin(phase));
        }
        converter.process(iq);
    }
    return largest;
}

TEST(ConverterCacheTest, ASpentConverterComesBackCleanForTheSameRatesOnly)
{
    ConverterCache cache;
    std::unique_ptr<Resampler> first = cache.take(96'000, 62'500, true);
    ASSERT_TRUE(first);
    EXPECT_GT(run(*first, 50, true), 7'000'000);
    Resampler* spent = first.get();
    cache.give(std::move(first));
    EXPECT_EQ(cache.size(), 1u);

    // Another width or rate: a new one, the spent one kept.
    const std::unique_ptr<Resampler> narrow = cache.take(96'000, 62'500, false);
    const std::unique_ptr<Resampler> other = cache.take(96'000, 50'000, true);
    EXPECT_NE(narrow.get(), spent);
    EXPECT_NE(other.get(), spent);
    EXPECT_EQ(cache.reused(), 0u);

    // The same: the spent one, its old targets gone, silence in, silence out
    // from the first datagram on.
    std::unique_ptr<Resampler> again = cache.take(96'000, 62'500, true);
    EXPECT_EQ(again.get(), spent);
    EXPECT_EQ(cache.reused(), 1u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(run(*again, 20, false), 0);
    EXPECT_EQ(again->clipped(), 0u);
}

TEST(ConverterCacheTest, KeepsTheNewestUpToItsCapacity)
{
    ConverterCache cache;
    std::vector<Resampler*> given;
    for (std::size_t i = 0; i < ConverterCache::kCapacity + 2; ++i) {
        std::unique_ptr<Resampler> made = cache.take(48'000, 8'000 + static_cast<std::uint32_t>(i), true);
        given.push_back(made.get());
        cache.give(std::move(made));
    }
    EXPECT_EQ(cache.size(), ConverterCache::kCapacity);
    EXPECT_NE(cache.take(48'000, 8'000, true).get(), given[0]); // the oldest went
    EXPECT_EQ(cache.take(48'000, 8'017, true).get(), given[17]);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace ferrolink
