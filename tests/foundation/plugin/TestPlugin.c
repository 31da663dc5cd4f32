/* A plug-in library for the plug-in call tests: text functions in the calling convention the engine
   uses, and (unless built without it) the "Delete" export that frees what they return. */
#include <stdlib.h>
#include <string.h>

#ifndef WITHOUT_DELETE
const char* Echo(const char* text) {
    size_t n = strlen(text);
    char* out = malloc(n + 6);
    memcpy(out, "echo:", 5);
    memcpy(out + 5, text, n + 1);
    return out;
}

void Delete(const char* text) { free((void*)text); }
#else
/* Without "Delete" the engine cannot hand the text back for freeing, so this one is static. */
const char* Echo(const char* text) {
    (void)text;
    return "static";
}
#endif

const char* Nothing(const char* text) {
    (void)text;
    return NULL;
}
