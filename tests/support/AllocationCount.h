// Counts every heap allocation of the test program that links
// AllocationCount.cpp, libraries included (malloc and its relatives are
// taken over from glibc), so a test can show that a path allocates nothing.
// The sanitizers keep malloc to themselves: under them nothing is counted
// and countsAllocations() is false.
#pragma once

namespace ferrolink::test {

bool countsAllocations();
long allocationCount();

} // namespace ferrolink::test
