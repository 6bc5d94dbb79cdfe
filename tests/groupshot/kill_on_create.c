/* Runs a command and kills it (SIGKILL) the moment a file is created in
 * or moved into a folder, so that a test can look at what a program
 * leaves when it dies while writing its output.
 *   kill_on_create DIR COMMAND [ARG...]
 * Exit 0 when the command was killed (the file's name on stdout), 1 when it
 * ended without creating anything there, 2 on a usage or system error.
 * The command's own standard output is dropped. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: kill_on_create DIR COMMAND [ARG...]\n");
    return 2;
  }
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, argv[1], IN_CREATE | IN_MOVED_TO) < 0) {
    perror("inotify");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    /* Only this program's one line goes to standard output. */
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(argv[2], argv + 2);
    perror("exec");
    _exit(127);
  }
  char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {0, 20000};
    int ready = select(fd + 1, &set, NULL, NULL, &tv);
    if (ready > 0) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n >= (ssize_t)sizeof(struct inotify_event)) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
        const struct inotify_event* e = (const struct inotify_event*)buf;
        printf("killed at %s\n", e->len > 0 ? e->name : "?");
        return 0;
      }
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      printf("ended without creating a file (status %d)\n", status);
      return 1;
    }
  }
}
