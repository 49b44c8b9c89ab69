/* A TCP relay that holds every byte for a fixed time in each direction: the network delay of the
 * share benchmark (scripts/bench/network_share.sh) where the kernel has no netem. Each direction
 * has a reader, which stamps each chunk with the time it is due, and a writer, which sends it then,
 * so the delay adds latency without limiting throughput. Sockets are set TCP_NODELAY, as the small
 * packets of an SSH session would otherwise wait on each other.
 *
 *   delay_relay LISTEN_ADDRESS LISTEN_PORT TARGET_ADDRESS TARGET_PORT ONE_WAY_MICROSECONDS
 *
 * Runs until killed; prints "ready" on standard output once it listens.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct chunk {
  struct chunk *next;
  struct timespec due;
  size_t size; /* 0: the end of the stream */
  char data[];
};

struct direction {
  int from, to;
  long delayNs;
  pthread_mutex_t lock;
  pthread_cond_t ready;
  struct chunk *head, *tail;
};

static struct sockaddr_in target;

static void addNs(struct timespec *t, long ns) {
  t->tv_nsec += ns;
  while (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    t->tv_sec += 1;
  }
}

static void push(struct direction *d, struct chunk *c) {
  c->next = NULL;
  pthread_mutex_lock(&d->lock);
  if (d->tail) {
    d->tail->next = c;
  } else {
    d->head = c;
  }
  d->tail = c;
  pthread_cond_signal(&d->ready);
  pthread_mutex_unlock(&d->lock);
}

static void *readSide(void *arg) {
  struct direction *d = arg;
  for (;;) {
    struct chunk *c = malloc(sizeof *c + 65536);
    if (!c) break;
    ssize_t got = read(d->from, c->data, 65536);
    if (got < 0 && errno == EINTR) {
      free(c);
      continue;
    }
    clock_gettime(CLOCK_MONOTONIC, &c->due);
    addNs(&c->due, d->delayNs);
    c->size = got > 0 ? (size_t)got : 0;
    push(d, c);
    if (got <= 0) break;
  }
  return NULL;
}

static void *writeSide(void *arg) {
  struct direction *d = arg;
  for (;;) {
    pthread_mutex_lock(&d->lock);
    while (!d->head) pthread_cond_wait(&d->ready, &d->lock);
    struct chunk *c = d->head;
    d->head = c->next;
    if (!d->head) d->tail = NULL;
    pthread_mutex_unlock(&d->lock);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &c->due, NULL) == EINTR) {
    }
    if (c->size == 0) {
      free(c);
      shutdown(d->to, SHUT_WR);
      shutdown(d->from, SHUT_RD);
      break;
    }
    size_t done = 0;
    while (done < c->size) {
      ssize_t put = write(d->to, c->data + done, c->size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += (size_t)put;
    }
    free(c);
  }
  return NULL;
}

struct connection {
  int client;
  long delayNs;
};

static void *serve(void *arg) {
  struct connection *conn = arg;
  const int one = 1;
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0 || connect(server, (struct sockaddr *)&target, sizeof target) != 0) {
    close(conn->client);
    if (server >= 0) close(server);
    free(conn);
    return NULL;
  }
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(conn->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct direction up = {.from = conn->client, .to = server, .delayNs = conn->delayNs};
  struct direction down = {.from = server, .to = conn->client, .delayNs = conn->delayNs};
  pthread_t threads[4];
  struct direction *ds[2] = {&up, &down};
  for (int i = 0; i < 2; ++i) {
    pthread_mutex_init(&ds[i]->lock, NULL);
    pthread_cond_init(&ds[i]->ready, NULL);
    pthread_create(&threads[2 * i], NULL, readSide, ds[i]);
    pthread_create(&threads[2 * i + 1], NULL, writeSide, ds[i]);
  }
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
  close(server);
  close(conn->client);
  free(conn);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: delay_relay LISTEN_ADDRESS LISTEN_PORT TARGET_ADDRESS TARGET_PORT "
                    "ONE_WAY_MICROSECONDS\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sockaddr_in listenAt = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[2]))};
  target.sin_family = AF_INET;
  target.sin_port = htons(atoi(argv[4]));
  if (inet_pton(AF_INET, argv[1], &listenAt.sin_addr) != 1 ||
      inet_pton(AF_INET, argv[3], &target.sin_addr) != 1) {
    fprintf(stderr, "delay_relay: bad address\n");
    return 2;
  }
  const long delayNs = atol(argv[5]) * 1000L;
  const int one = 1;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, (struct sockaddr *)&listenAt, sizeof listenAt) != 0 ||
      listen(listener, 16) != 0) {
    perror("delay_relay");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      perror("delay_relay: accept");
      return 1;
    }
    struct connection *conn = malloc(sizeof *conn);
    if (!conn) {
      close(client);
      continue;
    }
    conn->client = client;
    conn->delayNs = delayNs;
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, conn) != 0) {
      close(client);
      free(conn);
      continue;
    }
    pthread_detach(thread);
  }
}
