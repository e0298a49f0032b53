// The same checks, compiled as C++.
#include "header_check.c"
