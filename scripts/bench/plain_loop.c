/* The floor for one catalogue pass: only the work no catalogue can avoid. Lists the folders, opens
 * each *.mp3 file, reads its ID3v2 tag bytes (the 10-byte header, then the body it declares), asks
 * statx on the open file for the birth time, does one media library lookup by path (all lookups in
 * one read transaction), writes one CSV row (path, ratings, genre, birth time) and closes the
 * file. No frame is parsed.
 *
 *   plain_loop ROOT LIBRARY OUTPUT.csv     prints "files=N bytes=B"
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static sqlite3_stmt *lookup;
static FILE *out;
static unsigned char *buffer;
static size_t bufferSize;
static long files;
static long long bytes;

static int isMp3(const char *name) {
  size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".mp3") == 0;
}

static void readFile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char header[10];
  if (read(fd, header, 10) == 10 && memcmp(header, "ID3", 3) == 0) {
    size_t size = ((size_t)(header[6] & 0x7F) << 21) | ((size_t)(header[7] & 0x7F) << 14) |
                  ((size_t)(header[8] & 0x7F) << 7) | (size_t)(header[9] & 0x7F);
    if (size > bufferSize) {
      buffer = realloc(buffer, size);
      bufferSize = size;
    }
    ssize_t got = read(fd, buffer, size);
    if (got > 0) bytes += got;
  }
  struct statx sx;
  long long born = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  }
  sqlite3_bind_text(lookup, 1, path, -1, SQLITE_STATIC);
  const unsigned char *rating = NULL, *effective = NULL, *genre = NULL;
  if (sqlite3_step(lookup) == SQLITE_ROW) {
    rating = sqlite3_column_text(lookup, 0);
    effective = sqlite3_column_text(lookup, 1);
    genre = sqlite3_column_text(lookup, 2);
  }
  fprintf(out, "\"%s\",%s,%s,\"%s\",%lld\n", path, rating ? (const char *)rating : "",
          effective ? (const char *)effective : "", genre ? (const char *)genre : "", born);
  sqlite3_reset(lookup);
  close(fd);
  ++files;
}

static void walk(char *path, size_t length) {
  DIR *dir = opendir(path);
  if (!dir) return;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    size_t n = strlen(entry->d_name);
    if (length + n + 2 > 4096) continue;
    memcpy(path + length, entry->d_name, n + 1);
    if (entry->d_type == DT_DIR) {
      path[length + n] = '/';
      path[length + n + 1] = 0;
      walk(path, length + n + 1);
    } else if (isMp3(entry->d_name)) {
      readFile(path);
    }
    path[length] = 0;
  }
  closedir(dir);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: plain_loop ROOT LIBRARY OUTPUT.csv\n");
    return 2;
  }
  out = fopen(argv[3], "w");
  if (!out) {
    perror(argv[3]);
    return 1;
  }
  sqlite3 *db;
  if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "SELECT UserRating, UserEffectiveRating, \"WM/Genre\" FROM media "
                         "WHERE SourceURL = ?1 ORDER BY id LIMIT 1",
                         -1, &lookup, NULL) != SQLITE_OK) {
    fprintf(stderr, "plain_loop: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_exec(db, "BEGIN", NULL, NULL, NULL);
  static char path[4096];
  snprintf(path, sizeof path, "%s/", argv[1]);
  walk(path, strlen(path));
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  if (fclose(out) != 0) {
    perror(argv[3]);
    return 1;
  }
  printf("files=%ld bytes=%lld\n", files, bytes);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  free(buffer);
  return 0;
}
