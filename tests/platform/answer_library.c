/* A library for the tests of opening libraries on first use. */
int answer(void) { return 42; }
