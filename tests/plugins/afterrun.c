/* Calls every service after the run, from an exit handler, as the process
 * ends: each must do nothing and answer its neutral value. What they
 * answered goes straight to standard output, as the host's log is gone. Its
 * builders write a small image ("after_ok") or stop the build
 * ("after_fatal"). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tavik/plugin_api.h"

/* Service table stored by onEntry; afterRun reads it again only at process exit. */
static const TPluginInterface* host;
/* Set to function 0 when a builder completes; if no builder completed it stays NULL, and afterRun
   passes NULL to the function services. */
static PFunction main_ = NULL;
/* Stays -1 until onEntry stores the id that RegisterBuilder returns for "after_fatal";
   afterBuilder compares each id it is given against it. */
static int32_t idFatal = -1;

/* Every event other than teComplete is answered with 1 and nothing else; on completion it appends
   the two bytes "AR", and only for the "after_fatal" id it logs with the second argument set to 1. */
static TAVBOOL TAV_CALL afterBuilder(TTriggerEvent evt, uint32_t id) {
    if (evt != teComplete) return 1;
    main_ = host->Func_Get(0);
    host->File_AddBytes("AR", 2);
    if ((int32_t)id == idFatal) host->Log_MessageA("after_fatal stops the build", 1);
    return 1;
}

/* Prints pointers as "set" or "nil", so the output never holds an address. */
static const char* nil(const void* p) { return p ? "set" : "nil"; }

/* Runs from atexit, after the host's run has ended. */
static void afterRun(void) {
    char line[1024];
    /* Starts at 77, so the printed value stays 77 unless Code_Get writes to it. */
    uint32_t len = 77;
    int n;
    host->Log_MessageA("a message after the run", 0);
    host->Log_MessageW(u"a wide message after the run", 0);
    host->Log_MessageA("a fatal message after the run", 1);
    host->File_Commit();
    host->fixup_add(ftLabel, main_, 0, 0, 4, 0);
    host->func_emit(main_, "\x90", 1);
    host->func_rem(main_, 1, 1);
    host->set_fileext(u"late");
    n = snprintf(line, sizeof line,
                 "after the run: RegisterBuilder %d, File_AddBytes %u, File_Len %u, File_ReplaceBytes %u, "
                 "Code_Get %s %u, Code_Count %u, Const_Get %s, Const_Count %u, Fixup_Get %s, Fixup_Count %u, "
                 "Func_Get %s, Func_Count %u, File_WriteCode %u, import_get %s, import_count %u, ilib_count %u, "
                 "ilib_name %s, func_execute %u, Var_Get %s, Var_Count %u, file_getbuf %s, "
                 "file_writeresources %u, get_flags %s, get_filename %s\n",
                 host->RegisterBuilder("late", afterBuilder), host->File_AddBytes("x", 1), host->File_Len(),
                 host->File_ReplaceBytes(1, "y", 1), nil(host->Code_Get(0, &len)), len, host->Code_Count(),
                 nil(host->Const_Get(0)), host->Const_Count(), nil(host->Fixup_Get(main_, 0)), host->Fixup_Count(main_),
                 nil(host->Func_Get(0)), host->Func_Count(), host->File_WriteCode(0), nil(host->import_get(0, 0)),
                 host->import_count(0), host->ilib_count(), nil(host->ilib_name(0)),
                 (unsigned)host->func_execute("nop;", 4), nil(host->Var_Get(0)), host->Var_Count(),
                 nil(host->file_getbuf()), host->file_writeresources(0x1000), nil(host->get_flags()),
                 nil(host->get_filename()));
    /* A result of zero or less skips the write; a failed write ends the process with _exit(9),
       which skips any remaining exit handlers. */
    if (n > 0 && write(STDOUT_FILENO, line, (size_t)n) < 0) _exit(9);
}

__attribute__((visibility("default"))) const char* TAV_CALL onEntry(const TPluginInterface* table) {
    host = table;
    host->RegisterBuilder("after_ok", afterBuilder);
    idFatal = host->RegisterBuilder("after_fatal", afterBuilder);
    /* Exit handlers run in the reverse order of registration. */
    atexit(afterRun);
    return "After Run";
}
