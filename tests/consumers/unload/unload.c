/* Loads libmaxtrace.so with dlopen, solves a batch on several threads (which
 * starts the library's pool of workers), unloads it with dlclose and checks
 * in /proc/self/maps that the library is mapped while loaded and not after:
 * a plug-in host can unload a module that links it, and load a new build.
 *   unload <path of libmaxtrace.so> */
#define _DEFAULT_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int mappings_of(const char *path) {
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[PATH_MAX + 256];
    int count = 0;
    if (maps == NULL) return -1;
    while (fgets(line, sizeof line, maps) != NULL) {
        if (strstr(line, path) != NULL) ++count;
    }
    fclose(maps);
    return count;
}

typedef int (*batch_fn)(const double *, double *, size_t, unsigned);

int main(int argc, char **argv) {
    char path[PATH_MAX];
    enum { n = 4096 };
    static double A[9 * n], R[9 * n];
    size_t k;
    void *library;
    batch_fn batch;
    int before, loaded, after;
    if (argc != 2 || realpath(argv[1], path) == NULL) {
        fprintf(stderr, "usage: unload <libmaxtrace.so>\n");
        return 2;
    }
    for (k = 0; k < 9 * (size_t)n; ++k) A[k] = (double)((k * 7919) % 101) - 50.0;
    before = mappings_of(path);
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    loaded = mappings_of(path);
    *(void **)&batch = dlsym(library, "maxtrace_optimal_rotation_batch");
    if (batch == NULL || batch(A, R, n, 4) != 0) {
        fprintf(stderr, "maxtrace_optimal_rotation_batch is missing or failed\n");
        return 1;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    after = mappings_of(path);
    printf("mappings of %s: %d before dlopen, %d loaded, %d after dlclose\n", path, before, loaded, after);
    if (before != 0 || loaded <= 0 || after != 0) {
        fprintf(stderr, "the library is %s\n", after != 0 ? "still mapped after dlclose" : "not mapped as expected");
        return 1;
    }
    return 0;
}
