/*
 * dravelon.h - focus check and eye windows for iris cameras.
 *
 * One function, called once per camera frame on the host's own thread:
 *
 *   int Dravelon(const unsigned char *frameData, const int32_t *circles,
 *                unsigned char **window1, unsigned char **window2);
 *
 * It decides which of one or two eyes of a near-infrared gray frame are in
 * sharp focus and writes an enlarged window of every in-focus eye into the
 * caller's buffers. It returns how many eyes are in focus: 0, 1 or 2.
 *
 * The library reads and writes no files, takes no configuration, logs
 * nothing, starts no threads (none of its own and none of OpenCV's worker
 * pool) and leaves OpenCV's process-wide settings alone. Its only state is
 * two verdicts, each reached once, on the thread of the first call that
 * needs it, and fixed from then on: whether its own enlargement gives the
 * same bytes as the linked OpenCV's, and whether its own arithmetic for the
 * mean and deviation of the edge measure gives the same doubles as the
 * linked OpenCV's cv::meanStdDev. They decide only how a result is
 * computed, never what it is. Calls share no other data, so several host
 * threads may call it at once on different buffers.
 *
 * ARGUMENTS
 *
 * frameData  DRAVELON_FRAME_BYTES (1,228,800) bytes, one gray level a pixel,
 *            row-major with no gap between rows: pixel (row, column) is byte
 *            row * 1280 + column. Only read.
 *
 * circles    The pupil circles, as 32-bit ints: x1, y1, r1, x2, y2, r2
 *            (x = centre column, y = centre row, r = radius, in frame
 *            pixels). Only read. The fourth int, x2, selects the mode:
 *              x2 == 0   one eye: the first circle; reads circles[0..3].
 *              x2 >  0   two eyes, the first circle then the second;
 *                        reads circles[0..5].
 *              x2 <  0   no eye is assessed; reads circles[3] only and
 *                        returns 0.
 *            A second pupil centred in column 0 therefore cannot be passed.
 *
 * window1,   The addresses of the caller's pointers to two window buffers of
 * window2    at least DRAVELON_WINDOW_BYTES (307,200) bytes each. A window
 *            is 640 columns by 480 rows, one byte a pixel, row-major: pixel
 *            (row, column) is byte row * 640 + column. It shows the frame as
 *            received (not contrast-stretched, pupil not blackened) around
 *            the pupil centre, enlarged two times: byte for byte the linked
 *            OpenCV's bilinear enlargement (cv::resize, INTER_LINEAR) of
 *            that 320 x 240 region, whether the library computes it itself
 *            or has OpenCV do it.
 *            *window1 is dereferenced only when an eye is in focus, *window2
 *            only in two-eye mode when both eyes are. The caller's pointers
 *            are never changed; no buffer is allocated or freed.
 *
 * PACKING
 *
 * The window of the first in-focus eye, in the order of the circle array,
 * goes to *window1, the second to *window2:
 *
 *   first eye   second eye   result   *window1      *window2
 *   in focus    in focus       2      first eye's   second eye's
 *   in focus    not            1      first eye's   not written
 *   not         in focus       1      second eye's  not written
 *   not         not            0      not written   not written
 *
 * A result of 1 does not say which eye the window shows. Exactly bytes 0 to
 * 307,199 of a buffer that receives a window are written; a buffer that
 * receives none keeps what the caller left in it. The frame and the circles
 * are never written. The same arguments always give the same result and the
 * same windows.
 *
 * ERRORS
 *
 * There is no error result: an eye that is not in focus is the only
 * negative outcome. A circle whose regions would leave the frame is refused
 * before any pixel outside the frame is read: the call raises OpenCV's C++
 * exception cv::Exception and returns no count. A window already written for
 * the first eye of that call stays in *window1. No memory is leaked on that
 * path. A host that cannot take a C++ exception (a C host, say) must keep
 * every assessed circle inside these limits of the 1280 x 960 frame:
 *
 *   every eye          0 <= r, 20 <= x <= 1260, y + r <= 935, and
 *                      r + 10 <= x <= 1269 - r, y + r <= 949, y >= 10 - r
 *                      (the pupil box, the iris patch below the pupil and
 *                      the 20 rays across the lower pupil edge); in short,
 *                      for r >= 10: r + 10 <= x <= 1269 - r, 0 <= y and
 *                      y + r <= 935
 *   in-focus eyes      also 100 <= x <= 1180 and 100 <= y <= 860 (the
 *                      320 x 240 window region)
 *
 * Memory exhaustion inside OpenCV is raised the same way.
 *
 * A null pointer is never followed: a null circles, or a null frameData in a
 * call that assesses an eye, raises cv::Exception (code StsNullPtr) at the
 * start of the call; a null window1 or window2, or a null buffer pointer
 * behind it, raises it when a window is about to be written there, before
 * any byte of that window (a window already written for the first eye
 * stays). A pointer the call need not follow may be null: window2 in
 * one-eye mode, both window pointers when no eye turns out in focus, and
 * frameData when x2 < 0.
 *
 * MEMORY
 *
 * A call needs less than 32 KiB of the caller's stack and, for pupils of
 * a radius up to 60 pixels, takes no memory from the heap (the first calls'
 * one-time checks aside); a larger pupil takes a block or two.
 *
 * FLOATING POINT
 *
 * The measures are IEEE doubles rounded to nearest. The call runs in the
 * default floating-point environment whatever the host has set (rounding
 * mode, enabled traps) and gives the host's environment, flags included,
 * back on every exit, an exception included.
 */
#ifndef DRAVELON_H
#define DRAVELON_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(DRAVELON_BUILDING)
#    define DRAVELON_API __declspec(dllexport)
#  else
#    define DRAVELON_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define DRAVELON_API __attribute__((visibility("default")))
#else
#  define DRAVELON_API
#endif

#define DRAVELON_FRAME_COLS 1280
#define DRAVELON_FRAME_ROWS 960
#define DRAVELON_FRAME_BYTES (DRAVELON_FRAME_COLS * DRAVELON_FRAME_ROWS)
#define DRAVELON_WINDOW_COLS 640
#define DRAVELON_WINDOW_ROWS 480
#define DRAVELON_WINDOW_BYTES (DRAVELON_WINDOW_COLS * DRAVELON_WINDOW_ROWS)

#ifdef __cplusplus
extern "C" {
#endif

DRAVELON_API int Dravelon(const unsigned char *frameData,
                          const int32_t *circles,
                          unsigned char **window1,
                          unsigned char **window2);

#ifdef __cplusplus
}
#endif

#endif /* DRAVELON_H */
