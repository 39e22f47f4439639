// The program that owns the test programs' precompiled header (tests/CMakeLists.txt): it is
// compiled with their switches so that GCC accepts the header in theirs. It tests nothing.
int main() { return 0; }
