/* An entry whose display name is not a zero-terminated text that can be
 * read. NONAME picks where it lies: "<n>" puts n bytes of 'N' right before
 * a page that cannot be read, "<n>u" before one that is not mapped at all,
 * "gone" answers an address whose memory was given back. The entry also
 * registers a builder, which a skipped plug-in must not leave behind. */
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tavik/plugin_api.h"

static TAVBOOL TAV_CALL nonameBuilder(TTriggerEvent evt, uint32_t id) {
    (void)evt;
    (void)id;
    return 1;
}

__attribute__((visibility("default"))) const char* TAV_CALL onEntry(const TPluginInterface* table) {
    const char* how = getenv("NONAME");
    size_t page = (size_t)sysconf(_SC_PAGESIZE), n;
    char* p;
    char* end;
    table->RegisterBuilder("noname_build", nonameBuilder);
    p = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return "no memory for the test";
    memset(p, 'N', page);
    if (how && strcmp(how, "gone") == 0) {
        munmap(p, 2 * page);
        return p;
    }
    n = how ? strtoul(how, &end, 10) : 100;
    if (how && *end == 'u') munmap(p + page, page);
    else mprotect(p + page, page, PROT_NONE);
    return n <= page ? p + page - n : "NONAME out of range";
}
