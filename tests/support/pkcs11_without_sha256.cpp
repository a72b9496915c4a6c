// A PKCS#11 module for the tests that is SoftHSM2 without CKM_SHA256_RSA_PKCS: it hands out
// SoftHSM2's own function list with the mechanism queries and C_SignInit changed so that the
// token seems to lack the mechanism, as some smartcards do, which makes signers fall back to
// CKM_RSA_PKCS over a DigestInfo. Everything else is SoftHSM2 itself.
#include <dlfcn.h>

#include <algorithm>
#include <p11-kit/pkcs11.h>

namespace {

CK_FUNCTION_LIST wrapped{};
CK_FUNCTION_LIST* softhsm = nullptr;

CK_RV get_mechanism_list(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  CK_ULONG all = 0;
  CK_RV rv = softhsm->C_GetMechanismList(slot, nullptr, &all);
  if (rv != CKR_OK) return rv;
  CK_MECHANISM_TYPE mechanisms[512];
  all = std::min<CK_ULONG>(all, 512);
  rv = softhsm->C_GetMechanismList(slot, mechanisms, &all);
  if (rv != CKR_OK) return rv;
  CK_MECHANISM_TYPE* end = std::remove(mechanisms, mechanisms + all, CKM_SHA256_RSA_PKCS);
  const auto kept = static_cast<CK_ULONG>(end - mechanisms);
  if (list == nullptr) {
    *count = kept;
    return CKR_OK;
  }
  if (*count < kept) {
    *count = kept;
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(mechanisms, end, list);
  *count = kept;
  return CKR_OK;
}

CK_RV get_mechanism_info(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  if (type == CKM_SHA256_RSA_PKCS) return CKR_MECHANISM_INVALID;
  return softhsm->C_GetMechanismInfo(slot, type, info);
}

CK_RV sign_init(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  if (mechanism != nullptr && mechanism->mechanism == CKM_SHA256_RSA_PKCS)
    return CKR_MECHANISM_INVALID;
  return softhsm->C_SignInit(session, mechanism, key);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  if (softhsm == nullptr) {
    void* library = ::dlopen(KESTROV_SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return CKR_GENERAL_ERROR;
    auto get =
        reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(::dlsym(library, "C_GetFunctionList"));
    if (get == nullptr || get(&softhsm) != CKR_OK) return CKR_GENERAL_ERROR;
    wrapped = *softhsm;
    wrapped.C_GetFunctionList = C_GetFunctionList;
    wrapped.C_GetMechanismList = get_mechanism_list;
    wrapped.C_GetMechanismInfo = get_mechanism_info;
    wrapped.C_SignInit = sign_init;
  }
  *list = &wrapped;
  return CKR_OK;
}
