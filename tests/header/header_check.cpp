#include <dravelon.h>

/* The declaration, its constants and the const-ness of its inputs as a C99
 * host sees them. */
typedef int (*dravelon_function)(const unsigned char *, const int32_t *,
                                 unsigned char **, unsigned char **);
static const dravelon_function check_signature = Dravelon;
typedef char check_frame_bytes[DRAVELON_FRAME_BYTES == 1228800 ? 1 : -1];
typedef char check_window_bytes[DRAVELON_WINDOW_BYTES == 307200 ? 1 : -1];

dravelon_function dravelon_header_check(void) { return check_signature; }
