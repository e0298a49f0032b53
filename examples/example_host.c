/* A host that builds a two-eye frame, asks Dravelon which eyes are in focus
 * and writes the count and the eye windows as PGM files. */
#include <dravelon.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long seed = 12345;

static int noise(int amplitude) {
  seed = seed * 1103515245UL + 12345UL;
  return (int)((seed >> 16) % (unsigned long)(2 * amplitude + 1)) - amplitude;
}

static void draw_eye(unsigned char *frame, int cx, int cy, int r) {
  int iris = r * 5 / 2 + 20;
  int row, col;
  for (row = cy - iris; row <= cy + iris; ++row) {
    for (col = cx - iris; col <= cx + iris; ++col) {
      long dx = col - cx, dy = row - cy, d2 = dx * dx + dy * dy;
      if (d2 <= (long)r * r)
        frame[row * DRAVELON_FRAME_COLS + col] = (unsigned char)(14 + noise(1));
      else if (d2 <= (long)iris * iris)
        frame[row * DRAVELON_FRAME_COLS + col] = (unsigned char)(105 + noise(25));
    }
  }
}

static int write_pgm(const char *path, const unsigned char *pixels) {
  FILE *file = fopen(path, "wb");
  if (!file) return 0;
  fprintf(file, "P5\n%d %d\n255\n", DRAVELON_WINDOW_COLS, DRAVELON_WINDOW_ROWS);
  size_t written = fwrite(pixels, 1, DRAVELON_WINDOW_BYTES, file);
  return fclose(file) == 0 && written == DRAVELON_WINDOW_BYTES;
}

int main(int argc, char **argv) {
  const char *directory = argc > 1 ? argv[1] : ".";
  unsigned char *frame = malloc(DRAVELON_FRAME_BYTES);
  unsigned char *first = malloc(DRAVELON_WINDOW_BYTES);
  unsigned char *second = malloc(DRAVELON_WINDOW_BYTES);
  /* x1, y1, r1, x2, y2, r2: a positive x2 asks for both eyes. */
  const int32_t circles[6] = {400, 480, 40, 880, 470, 38};
  char path[4096];
  int i, count;

  if (!frame || !first || !second) return 1;
  for (i = 0; i < DRAVELON_FRAME_BYTES; ++i)
    frame[i] = (unsigned char)(170 - (i / DRAVELON_FRAME_COLS) / 40 + noise(6));
  draw_eye(frame, circles[0], circles[1], circles[2]);
  draw_eye(frame, circles[3], circles[4], circles[5]);

  /* The circles above lie well inside the limits in dravelon.h, so this C
   * host never sees the C++ exception raised for regions leaving the frame. */
  count = Dravelon(frame, circles, &first, &second);
  printf("eyes in focus: %d\n", count);
  for (i = 0; i < count; ++i) {
    snprintf(path, sizeof path, "%s/window%d.pgm", directory, i + 1);
    if (!write_pgm(path, i == 0 ? first : second)) {
      fprintf(stderr, "cannot write %s\n", path);
      return 1;
    }
    printf("wrote %s\n", path);
  }
  free(frame);
  free(first);
  free(second);
  return 0;
}
