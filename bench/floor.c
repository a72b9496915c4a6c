// The floor under `kestrov sign`: the least any program must do to have a limit file judged.
// It reads the file, starts `python3` from PATH with the validator script and the content as
// its two arguments, as kestrov does, and waits for it. No configuration, no key, no
// signature, no output file: what kestrov takes beyond this is its own cost.
//
// Usage: floor SCRIPT FILE   (exits with the validator's status)
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor SCRIPT FILE\n");
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[2]);
    return 2;
  }
  size_t size = 0;
  size_t capacity = 1 << 16;
  char* content = malloc(capacity + 1);
  for (;;) {
    if (content == NULL) return 2;
    const ssize_t got = read(fd, content + size, capacity - size);
    if (got < 0) return 2;
    if (got == 0) break;
    size += (size_t)got;
    if (size == capacity) content = realloc(content, (capacity *= 2) + 1);
  }
  content[size] = '\0';
  close(fd);

  char* child_argv[] = {"python3", argv[1], content, NULL};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", NULL, NULL, child_argv, environ) != 0) return 2;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
