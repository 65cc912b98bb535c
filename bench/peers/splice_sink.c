/* The fewest copies an upload through a server can take: reads one request at a time, its
 * body moved from the socket into a file with splice (socket -> pipe -> file, the bytes
 * staying in the kernel), fdatasync, then answers 200. Written for bench/upload beside
 * sink.c; one argument: the file to write. Prints "listening PORT" once ready. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kPipeSize = 1 << 20 };

/* Moves `left` bytes from `client` into `fd` through `pipe_fds`; 0 when all arrived. */
static int Splice(int client, int fd, const int pipe_fds[2], long long left) {
  while (left > 0) {
    size_t want = left < kPipeSize ? (size_t)left : kPipeSize;
    ssize_t in = splice(client, NULL, pipe_fds[1], NULL, want, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (in <= 0) return -1;
    left -= in;
    while (in > 0) {
      ssize_t out = splice(pipe_fds[0], NULL, fd, NULL, (size_t)in, SPLICE_F_MOVE | SPLICE_F_MORE);
      if (out <= 0) return -1;
      in -= out;
    }
  }
  return 0;
}

static void Serve(int client, const char* path, const int pipe_fds[2]) {
  static char buf[65536];
  size_t have = 0;
  char* end = NULL;
  while (!end) {
    ssize_t n = recv(client, buf + have, sizeof buf - have - 1, 0);
    if (n <= 0) return;
    have += (size_t)n;
    buf[have] = 0;
    end = strstr(buf, "\r\n\r\n");
    if (!end && have >= sizeof buf - 1) return;
  }
  const char* length = strcasestr(buf, "\r\nContent-Length:");
  long long left = length ? atoll(length + 17) : 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t body = have - (size_t)(end + 4 - buf);
  if (body > 0 && write(fd, end + 4, body) != (ssize_t)body) return;
  if (Splice(client, fd, pipe_fds, left - (long long)body) != 0) {
    /* The pipe may hold bytes of this body now; the next request must not get them. */
    fprintf(stderr, "splice_sink: the body was cut short\n");
    exit(1);
  }
  fdatasync(fd);
  close(fd);
  const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  if (send(client, answer, sizeof answer - 1, 0) < 0) return;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  fcntl(pipe_fds[1], F_SETPIPE_SZ, kPipeSize);  /* advice: a smaller pipe only moves less per call */
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 16) != 0) return 1;
  getsockname(s, (struct sockaddr*)&a, &size);
  printf("listening %d\n", ntohs(a.sin_port));
  fflush(stdout);
  for (;;) {
    int client = accept(s, NULL, NULL);
    if (client < 0) continue;
    Serve(client, argv[1], pipe_fds);
    close(client);
  }
}
