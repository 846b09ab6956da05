// Builders that crash during their start event: one in its own code, one in
// the compiler's, which it makes crash by damaging a variable's record before
// it hands in text that uses the variable.
#include <cstdint>
#include <cstring>

#include "test_plugin.h"

using namespace test_plugin;

namespace {
int32_t idOwn = -1, idCompiler = -1;

void execute(const char* text) { host->func_execute(text, uint32_t(std::strlen(text))); }

TAVBOOL TAV_CALL crashBuilder(TTriggerEvent evt, uint32_t id) {
    if (evt != teStart) return 1;
    // The standard include and the whole project compile inside this call.
    execute("#set bits 32;");
    if (int32_t(id) == idOwn) {
        say("crashing in the builder");
        *reinterpret_cast<volatile uint32_t*>(uintptr_t(16)) = 1;
    } else if (int32_t(id) == idCompiler) {
        for (uint32_t i = 0; i < host->Var_Count(); ++i) {
            PVar v = host->Var_Get(i);
            if (v && v->name && std::strcmp(v->name, "victim") == 0)
                v->type_ = reinterpret_cast<PVarType>(uintptr_t(16));
        }
        say("handing in text that uses the damaged record");
        execute("mov eax, victim;");
    }
    say("not crashed");
    return 1;
}
}  // namespace

TEST_EXPORT const char* TAV_CALL onEntry(const TPluginInterface* table) {
    host = table;
    idOwn = host->RegisterBuilder("crash_own", crashBuilder);
    idCompiler = host->RegisterBuilder("crash_compiler", crashBuilder);
    return "Crasher";
}
