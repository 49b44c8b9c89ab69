/* The floor for a pass over a tree of audio files in every format: lists the folders, opens each
 * audio file (by its extension: mp3 flac ogg oga opus m4a m4b mp4 wma wav aif aiff), reads its
 * first 64 KiB and its last 128 bytes, and closes it. Nothing is parsed, looked up or written: the
 * yardstick for a mixed tree, where where a format keeps its tags differs from file to file.
 *
 *   plain_read ROOT     prints "files=N bytes=B"
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char head[65536];
static unsigned char tail[128];
static long files;
static long long bytes;

static int isAudio(const char *name) {
  static const char *const extensions[] = {"mp3", "flac", "ogg", "oga", "opus", "m4a", "m4b",
                                           "mp4", "wma", "wav", "aif", "aiff"};
  const char *dot = strrchr(name, '.');
  if (!dot) return 0;
  for (size_t i = 0; i < sizeof extensions / sizeof *extensions; ++i) {
    if (strcasecmp(dot + 1, extensions[i]) == 0) return 1;
  }
  return 0;
}

static void readFile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got = read(fd, head, sizeof head);
  if (got > 0) bytes += got;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > (off_t)sizeof tail) {
    got = pread(fd, tail, sizeof tail, st.st_size - (off_t)sizeof tail);
    if (got > 0) bytes += got;
  }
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
    } else if (isAudio(entry->d_name)) {
      readFile(path);
    }
    path[length] = 0;
  }
  closedir(dir);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: plain_read ROOT\n");
    return 2;
  }
  static char path[4096];
  snprintf(path, sizeof path, "%s/", argv[1]);
  walk(path, strlen(path));
  printf("files=%ld bytes=%lld\n", files, bytes);
  return 0;
}
