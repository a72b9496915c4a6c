// Times commands interleaved, round by round, for bench/run.
//
// A machine shared with other work drifts: the same command can take twice as long a minute
// later. Timing one command in a block and then the other compares two different machines.
// Here every round runs each command once, in an order rotated by one per round (A B C, then
// B C A, then C A B, ...), so neighbours in time share the machine's state and no command
// always follows the same one. bench/run divides times of the same round and takes the
// median of those ratios.
//
// The instrument adds as little as it can to what it times: posix_spawn and wait4, the way a
// shell starts a command, with the clock read right before the first start and right after
// the last wait. A pipeline's stages are started by the runner itself, as a shell would, with
// no shell of its own in between. Removing an output file is done before the clock starts.
//
// Usage: runner ROUNDS WARMUP COMMAND [; COMMAND]...
//   COMMAND := NAME [-i FILE] [-o FILE] [-r PATH] [-p SCRIPT] [-s STATUS] -- ARG... [| ARG...]...
//   -i FILE    standard input of the first stage (default /dev/null)
//   -o FILE    standard output of the last stage, created or truncated (default /dev/null)
//   -r PATH    removed before each run, outside the timed span (up to four times)
//   -p SCRIPT  run by /bin/sh before each run, outside the timed span, after the removals; it
//              must end with status 0 (it puts back the files a run changes)
//   -s STATUS  the exit status the last stage must give (default 0; other stages must give 0)
// Standard error of every stage goes to /dev/null. A run that ends otherwise than expected is
// run once more with standard error shown, and the runner stops with status 2.
//
// Output, after WARMUP untimed rounds: one line per timed run, "ROUND INDEX NANOSECONDS
// MAXRSS_KIB", where INDEX is the command's place on the command line and MAXRSS_KIB the
// largest peak resident size among its stages (wait4; it includes children they waited for).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { MAX_STAGES = 8, MAX_REMOVED = 4 };

struct command {
  const char* name;
  const char* input;
  const char* output;
  const char* removed[MAX_REMOVED];
  int removals;
  const char* prepare;
  int status;
  int stages;
  char** argv[MAX_STAGES];  // each points into the runner's own argv, ended by NULL
};

struct run {
  int64_t nanoseconds;
  long maxrss_kib;
  int failed_stage;  // -1 when every stage ended as expected
  int status;        // the wait status of the failed stage
};

static _Noreturn void die(const char* what) {
  fprintf(stderr, "runner: %s\n", what);
  exit(2);
}

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The program a stage names, found on PATH once, so that the timed span holds no search.
static char* resolve(const char* program) {
  if (strchr(program, '/') != NULL) return strdup(program);
  const char* path = getenv("PATH");
  if (path == NULL) path = "/usr/bin:/bin";
  for (const char* dir = path; *dir != '\0';) {
    size_t length = strcspn(dir, ":");
    char* candidate = NULL;
    if (asprintf(&candidate, "%.*s/%s", (int)length, length == 0 ? "." : dir, program) < 0) {
      die("out of memory");
    }
    if (access(candidate, X_OK) == 0) return candidate;
    free(candidate);
    dir += length;
    if (*dir == ':') ++dir;
  }
  fprintf(stderr, "runner: %s is not on PATH\n", program);
  exit(2);
}

// Reads the commands from argv[3...]. A stage's arguments end at "|", ";" or the end; those
// separators are replaced by NULL in place, so each stage is a ready argument vector.
static int parse(int argc, char** argv, struct command* commands, int capacity) {
  int count = 0;
  int i = 3;
  while (i < argc) {
    if (count == capacity) die("too many commands");
    struct command* c = &commands[count++];
    *c = (struct command){.name = argv[i++], .input = "/dev/null", .output = "/dev/null"};
    while (i < argc && strcmp(argv[i], "--") != 0) {
      if (i + 1 >= argc) die("an option lacks its value");
      const char* option = argv[i];
      const char* value = argv[i + 1];
      if (strcmp(option, "-i") == 0) {
        c->input = value;
      } else if (strcmp(option, "-o") == 0) {
        c->output = value;
      } else if (strcmp(option, "-r") == 0) {
        if (c->removals == MAX_REMOVED) die("-r more than four times");
        c->removed[c->removals++] = value;
      } else if (strcmp(option, "-p") == 0) {
        c->prepare = value;
      } else if (strcmp(option, "-s") == 0) {
        c->status = atoi(value);
      } else {
        die("unknown option");
      }
      i += 2;
    }
    if (i >= argc) die("a command lacks \"--\"");
    argv[i++] = NULL;
    for (;;) {
      if (c->stages == MAX_STAGES) die("too many stages");
      if (i >= argc || strcmp(argv[i], "|") == 0 || strcmp(argv[i], ";") == 0) {
        die("an empty stage");
      }
      argv[i] = resolve(argv[i]);
      c->argv[c->stages++] = &argv[i];
      while (i < argc && strcmp(argv[i], "|") != 0 && strcmp(argv[i], ";") != 0) ++i;
      if (i >= argc) break;
      const int more = strcmp(argv[i], "|") == 0;
      argv[i++] = NULL;
      if (!more) break;
    }
  }
  if (count == 0) die("no command given");
  return count;
}

static pid_t start(char** argv, int in_fd, const char* in_path, int out_fd, const char* out_path,
                   int show_errors) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) die("posix_spawn_file_actions_init failed");
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, in_path, O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!show_errors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fprintf(stderr, "runner: cannot start %s: %s\n", argv[0], strerror(rc));
    exit(2);
  }
  return pid;
}

// Runs the command's preparation, untimed; its output is shown, and a failure stops the runner.
static void prepare(const char* script) {
  char* argv[] = {"/bin/sh", "-c", (char*)script, NULL};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], NULL, NULL, argv, environ);
  if (rc != 0) {
    fprintf(stderr, "runner: cannot start /bin/sh: %s\n", strerror(rc));
    exit(2);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid failed");
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    fprintf(stderr, "runner: the preparation failed: %s\n", script);
    exit(2);
  }
}

static struct run run_once(const struct command* c, int show_errors) {
  for (int r = 0; r < c->removals; ++r) {
    if (unlink(c->removed[r]) != 0 && errno != ENOENT) die("cannot remove a file");
  }
  if (c->prepare) prepare(c->prepare);
  pid_t pids[MAX_STAGES];
  struct run result = {.failed_stage = -1};

  const int64_t begin = now_ns();
  int previous_read = -1;
  for (int s = 0; s < c->stages; ++s) {
    int pipe_fds[2] = {-1, -1};
    const int last = s == c->stages - 1;
    if (!last && pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe failed");
    pids[s] =
        start(c->argv[s], previous_read, c->input, last ? -1 : pipe_fds[1], c->output, show_errors);
    if (previous_read >= 0) close(previous_read);
    if (!last) close(pipe_fds[1]);
    previous_read = pipe_fds[0];
  }
  for (int s = 0; s < c->stages; ++s) {
    int status = 0;
    struct rusage usage;
    while (wait4(pids[s], &status, 0, &usage) < 0) {
      if (errno != EINTR) die("wait4 failed");
    }
    if (usage.ru_maxrss > result.maxrss_kib) result.maxrss_kib = usage.ru_maxrss;
    const int expected = s == c->stages - 1 ? c->status : 0;
    if (result.failed_stage < 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == expected)) {
      result.failed_stage = s;
      result.status = status;
    }
  }
  result.nanoseconds = now_ns() - begin;
  return result;
}

static void check(const struct command* c, const struct run* r) {
  if (r->failed_stage < 0) return;
  fprintf(stderr, "runner: %s: stage %d (%s) ", c->name, r->failed_stage + 1,
          c->argv[r->failed_stage][0]);
  if (WIFEXITED(r->status))
    fprintf(stderr, "exited with status %d", WEXITSTATUS(r->status));
  else
    fprintf(stderr, "ended by signal %d", WTERMSIG(r->status));
  fprintf(stderr, "; once more, with its standard error:\n");
  run_once(c, 1);
  exit(2);
}

int main(int argc, char** argv) {
  if (argc < 4) die("usage: runner ROUNDS WARMUP COMMAND [; COMMAND]...");
  const int rounds = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  if (rounds < 1 || warmup < 0) die("ROUNDS must be at least 1 and WARMUP at least 0");
  static struct command commands[64];
  const int count = parse(argc, argv, commands, 64);

  for (int round = -warmup; round < rounds; ++round) {
    for (int place = 0; place < count; ++place) {
      // The rotation starts where the round number says, so over `count` rounds each command
      // takes each place once.
      const int index = (int)(((unsigned)(round + warmup) + (unsigned)place) % (unsigned)count);
      const struct run r = run_once(&commands[index], 0);
      check(&commands[index], &r);
      if (round >= 0)
        printf("%d %d %lld %ld\n", round, index, (long long)r.nanoseconds, r.maxrss_kib);
    }
  }
  return fflush(stdout) == 0 ? 0 : 2;
}
