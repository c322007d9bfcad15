/* Programs of the library-search test that use bcrypt.dll and CRYPT32.dll. Built twice: as an
   ordinary program, which imports them the usual way and so loads DLLs of those names planted in
   its own folder; and linked like the launcher (delay-imported, SK_RESTRICTED), restricting the
   search first, which must load them from System32. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#ifdef SK_RESTRICTED
void skRestrictLibrarySearch(void);
#endif

int main(void) {
#ifdef SK_RESTRICTED
  skRestrictLibrarySearch();
#endif
  unsigned char b[4];
  if (BCryptGenRandom(NULL, b, sizeof b, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return 1;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, NULL);
  if (!store) return 2;
  CertCloseStore(store, 0);
  return 0;
}
