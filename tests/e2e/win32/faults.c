/* Misuse of the host by a Windows plug-in: builders that abort, crash, or
 * hand services a length or a text running into a page that cannot be
 * read. With WNONAME set, the entry's name itself runs into such a page. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tavik/plugin_api.h"

static const TPluginInterface* host;
static int32_t idAbort = -1, idSegv = -1, idAddPast = -1, idTextPast = -1;

/* Two pages: the first full of 'x', the second cannot be read. */
static char* pageBeforeHole(void) {
    DWORD old;
    char* p = VirtualAlloc(NULL, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) abort();
    memset(p, 'x', 4096);
    VirtualProtect(p + 4096, 4096, PAGE_NOACCESS, &old);
    return p;
}

static TAVBOOL TAV_CALL build(TTriggerEvent evt, uint32_t id) {
    static volatile int* volatile nowhere = (volatile int*)(uintptr_t)16;
    char* p;
    if (evt != teComplete) return 1;
    host->File_AddBytes("MZ", 2);
    if ((int32_t)id == idAbort) abort();
    if ((int32_t)id == idSegv) *nowhere = 1;
    p = pageBeforeHole();
    if ((int32_t)id == idAddPast) host->File_AddBytes(p, 8192);
    if ((int32_t)id == idTextPast) host->Log_MessageA(p + 4093, 0);
    host->Log_MessageA("after the stop", 0);
    return 1;
}

__declspec(dllexport) const char* TAV_CALL onEntry(const TPluginInterface* table) {
    host = table;
    idAbort = host->RegisterBuilder("w_abort", build);
    idSegv = host->RegisterBuilder("w_segv", build);
    idAddPast = host->RegisterBuilder("w_addpast", build);
    idTextPast = host->RegisterBuilder("w_textpast", build);
    return getenv("WNONAME") ? pageBeforeHole() + 4096 - 100 : "W Faults";
}
