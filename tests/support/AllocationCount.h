// Counts every allocation made through operator new in the test program
// that links AllocationCount.cpp, so a test can show that a path allocates
// nothing. AddressSanitizer keeps operator new to itself: under it nothing
// is counted and countsAllocations() is false.
#pragma once

namespace ferrolink::test {

bool countsAllocations();
long allocationCount();

} // namespace ferrolink::test
