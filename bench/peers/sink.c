/* The limit for an upload through a server: reads one request at a time, its body in
 * 64 KiB pieces into a file (no parsing), fdatasync, then answers 200. Written for
 * bench/upload; one argument: the file to write. Prints "listening PORT" once ready. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void Serve(int client, const char* path) {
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
  left -= (long long)body;
  while (left > 0) {
    ssize_t n = recv(client, buf, sizeof buf < (size_t)left ? sizeof buf : (size_t)left, 0);
    if (n <= 0) break;
    if (write(fd, buf, (size_t)n) != n) break;
    left -= n;
  }
  fdatasync(fd);
  close(fd);
  const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  if (send(client, answer, sizeof answer - 1, 0) < 0) return;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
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
    Serve(client, argv[1]);
    close(client);
  }
}
