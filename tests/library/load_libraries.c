// Loads each library named on the command line with dlopen, as a host that takes plug-ins or
// Python's ctypes does, in a process that did not link it, and checks that none asks for a
// place in the static TLS block (DF_STATIC_TLS): that block is sized when the process starts,
// and a later dlopen of a library that needs more than is left fails ("cannot allocate memory
// in static TLS block"). Exits 0 when every library loads and asks for no such place.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      fprintf(stderr, "%s: %s\n", argv[i], dlerror());
      ++failures;
      continue;
    }
    struct link_map* map = NULL;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      fprintf(stderr, "%s: no link map: %s\n", argv[i], dlerror());
      ++failures;
      continue;
    }
    // The library itself (the system's own libraries, loaded with every process, may be).
    for (const ElfW(Dyn)* entry = map->l_ld; entry && entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_STATIC_TLS)) {
        fprintf(stderr, "%s: marked STATIC_TLS (initial-exec thread-local storage)\n", argv[i]);
        ++failures;
      }
    }
    printf("loaded %s\n", argv[i]);
  }
  return failures == 0 ? 0 : 1;
}
