/* Builders that crash by each signal a crash can raise, and builders that
 * hand services lengths and texts running past readable memory. The crashes
 * happen during the build ("f_segv", "f_bus", ...), or at the start event
 * ("f_segv_start"); the misuses go on as a careless plug-in would, and
 * "after the stop" must never be printed. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tavik/plugin_api.h"

static const TPluginInterface* host;

enum {
    kSegv,
    kSegvStart,
    kBus,
    kIll,
    kFpe,
    kTrap,
    kAbrt,
    kSys,
    kAddPast,
    kReplacePast,
    kEmitPast,
    kExecutePast,
    kTextPast,
    kWidePast,
    kExtPast,
    kNamePast,
    kCount
};
static const char* const names[kCount] = {
    "f_segv",    "f_segv_start",  "f_bus",      "f_ill",         "f_fpe",      "f_trap",     "f_abrt",    "f_sys",
    "f_addpast", "f_replacepast", "f_emitpast", "f_executepast", "f_textpast", "f_widepast", "f_extpast", "f_namepast"};
static int32_t ids[kCount];

static int which(uint32_t id) {
    int i;
    for (i = 0; i < kCount; ++i)
        if (ids[i] == (int32_t)id) return i;
    return -1;
}

/* Two pages: the first full of 'x', the second cannot be read. */
static char* pageBeforeHole(void) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char* p = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    memset(p, 'x', page);
    mprotect(p + page, page, PROT_NONE);
    return p;
}

static void crash(int f) {
    switch (f) {
    case kSegv:
    case kSegvStart: *(volatile int*)(uintptr_t)16 = 1; break;
    case kBus: {
        /* A mapping past the end of its (empty) file. */
        FILE* t = tmpfile();
        volatile char* p = t ? mmap(NULL, 4096, PROT_READ, MAP_SHARED, fileno(t), 0) : MAP_FAILED;
        if (p != MAP_FAILED) (void)*p;
        break;
    }
    case kIll: __builtin_trap();
#if defined(__x86_64__) || defined(__i386__)
    case kFpe: __asm__ volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "ecx", "edx"); break;
    case kTrap: __asm__ volatile("int3"); break;
#else
    case kFpe: raise(SIGFPE); break;
    case kTrap: raise(SIGTRAP); break;
#endif
    case kAbrt: abort();
    case kSys: raise(SIGSYS); break;
    }
}

static void misuse(int f) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char* p = pageBeforeHole();
    char* hole = p + page;
    switch (f) {
    case kAddPast: host->File_AddBytes(p, (uint32_t)(2 * page)); break;
    case kReplacePast:
        host->File_AddBytes(p, (uint32_t)page);
        host->File_ReplaceBytes(1, hole - 10, 20);
        break;
    case kEmitPast: host->func_emit(host->Func_Get(0), hole - 1, 2); break;
    case kExecutePast: host->func_execute(hole - 4, 8); break;
    case kTextPast: host->Log_MessageA(hole - 3, 0); break;
    case kWidePast: host->Log_MessageW((const char16_t*)(hole - 4), 1); break;
    case kExtPast: host->set_fileext((const char16_t*)(hole - 2)); break;
    case kNamePast: host->RegisterBuilder(hole - 3, NULL); break;
    }
    host->File_AddBytes("more", 4);
    host->Log_MessageA("after the stop", 0);
}

static TAVBOOL TAV_CALL faultBuilder(TTriggerEvent evt, uint32_t id) {
    int f = which(id);
    if (evt == teStart) {
        if (f == kExecutePast) misuse(f);
        /* The project compiles inside the first text handed in. */
        host->func_execute("#set bits 32;", 13);
        if (f == kSegvStart) crash(f);
        return 1;
    }
    host->File_AddBytes("MZ", 2);
    host->set_fileext(u"exe");
    if (f < kAddPast) crash(f);
    else misuse(f);
    host->Log_MessageA("not crashed", 0);
    return 1;
}

__attribute__((visibility("default"))) const char* TAV_CALL onEntry(const TPluginInterface* table) {
    int i;
    host = table;
    for (i = 0; i < kCount; ++i) ids[i] = host->RegisterBuilder(names[i], faultBuilder);
    return "Faults";
}
