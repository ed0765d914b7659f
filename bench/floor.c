/* The floor of a start-up: what any program that signs XML with GOST keys
 * pays before it does any work. Loads libxml2 and libcrypto, initialises
 * OpenSSL's GOST engine, and exits. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <libxml/parser.h>
#include <openssl/engine.h>

int main(void) {
  xmlInitParser();
  ENGINE* gost = ENGINE_by_id("gost");
  if (gost == NULL || ENGINE_init(gost) != 1) return 1;
  int ok = ENGINE_set_default(gost, ENGINE_METHOD_ALL) == 1;
  ENGINE_finish(gost);
  ENGINE_free(gost);
  xmlCleanupParser();
  return ok ? 0 : 1;
}
