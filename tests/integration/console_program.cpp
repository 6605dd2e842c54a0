// A console program written the way the framework's documentation shows client code: open the
// system pool, locate the sensor, enroll a finger, identify it, list its enrollments, list the
// databases, capture a raw sample. It knows nothing of the service behind the functions.
#include <stdio.h>
#include <string.h>

#include "winbio_api.h"

static void PrintSid(const WINBIO_IDENTITY* identity) {
  const UCHAR* sid = identity->Value.AccountSid.Data;
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) {
    authority = (authority << 8) | sid[i];
  }
  printf("S-%u-%llu", sid[0], authority);
  for (int i = 0; i < sid[1]; ++i) {
    const UCHAR* p = sid + 8 + 4 * i;
    printf("-%lu", (unsigned long)(p[0] | (p[1] << 8) | (p[2] << 16) | ((ULONG)p[3] << 24)));
  }
}

static HRESULT EnrollSysPool(WINBIO_SESSION_HANDLE sessionHandle, WINBIO_UNIT_ID unitId,
                             WINBIO_BIOMETRIC_SUBTYPE subFactor, WINBIO_IDENTITY* identity) {
  HRESULT hr = WinBioEnrollBegin(sessionHandle, subFactor, unitId);
  if (FAILED(hr)) {
    printf("\n WinBioEnrollBegin failed. hr = 0x%x\n", (unsigned)hr);
    return hr;
  }
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  for (int swipeCount = 1;; ++swipeCount) {
    printf("\n Swipe the sensor to capture %s sample.", swipeCount == 1 ? "the first" : "another");
    hr = WinBioEnrollCapture(sessionHandle, &rejectDetail);
    printf("\n Sample %d captured from unit number %d.", swipeCount, (int)unitId);
    if (hr == WINBIO_I_MORE_DATA) {
      printf("\n    More data required.\n");
      continue;
    }
    if (FAILED(hr)) {
      if (hr == WINBIO_E_BAD_CAPTURE) {
        printf("\n  Error: Bad capture; reason: %d", (int)rejectDetail);
        continue;
      }
      printf("\n WinBioEnrollCapture failed. hr = 0x%x", (unsigned)hr);
      WinBioEnrollDiscard(sessionHandle);
      return hr;
    }
    printf("\n    Template completed.\n");
    break;
  }
  BOOLEAN isNewTemplate = TRUE;
  hr = WinBioEnrollCommit(sessionHandle, identity, &isNewTemplate);
  if (FAILED(hr)) {
    printf("\n WinBioEnrollCommit failed. hr = 0x%x\n", (unsigned)hr);
    return hr;
  }
  printf("\n Template committed (%s).\n", isNewTemplate ? "new" : "updated");
  return S_OK;
}

int main() {
  HRESULT hr = S_OK;
  WINBIO_SESSION_HANDLE sessionHandle = 0;
  WINBIO_SESSION_HANDLE rawSession = 0;
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity = {};
  WINBIO_IDENTITY identified = {};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = WINBIO_SUBTYPE_NO_INFORMATION;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  WINBIO_BIOMETRIC_SUBTYPE* subFactorArray = NULL;
  SIZE_T subFactorCount = 0;
  WINBIO_STORAGE_SCHEMA* storageSchemaArray = NULL;
  SIZE_T storageCount = 0;
  PWINBIO_BIR sample = NULL;
  SIZE_T sampleSize = 0;

  hr = WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, NULL, 0,
                         NULL, &sessionHandle);
  if (FAILED(hr)) {
    printf("\n WinBioOpenSession failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }

  printf("\n Calling WinBioLocateSensor - Swipe your finger on the sensor...\n");
  hr = WinBioLocateSensor(sessionHandle, &unitId);
  if (FAILED(hr)) {
    printf("\n WinBioLocateSensor failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }
  printf("\n Sensor located: unit %d\n", (int)unitId);

  hr = EnrollSysPool(sessionHandle, unitId, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, &identity);
  if (FAILED(hr)) {
    goto e_Exit;
  }

  printf("\n Calling WinBioIdentify - Swipe finger on sensor...\n");
  hr = WinBioIdentify(sessionHandle, &unitId, &identified, &subFactor, &rejectDetail);
  if (FAILED(hr)) {
    printf("\n WinBioIdentify failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }
  printf("\n Identified: ");
  PrintSid(&identified);
  printf(" finger %d\n", (int)subFactor);

  hr = WinBioEnumEnrollments(sessionHandle, unitId, &identified, &subFactorArray, &subFactorCount);
  if (FAILED(hr)) {
    printf("\n WinBioEnumEnrollments failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }
  printf("\n Enrollments of this identity:");
  for (SIZE_T i = 0; i < subFactorCount; ++i) {
    printf(" %d", (int)subFactorArray[i]);
  }
  printf("\n");

  hr = WinBioEnumDatabases(WINBIO_TYPE_FINGERPRINT, &storageSchemaArray, &storageCount);
  if (FAILED(hr)) {
    printf("\n WinBioEnumDatabases failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }
  printf("\n Databases: %d\n", (int)storageCount);
  for (SIZE_T i = 0; i < storageCount; ++i) {
    printf("  attributes 0x%x\n", (unsigned)storageSchemaArray[i].Attributes);
  }

  hr = WinBioOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_RAW, NULL, 0,
                         NULL, &rawSession);
  if (FAILED(hr)) {
    printf("\n WinBioOpenSession (raw) failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }
  printf("\n Calling WinBioCaptureSample - Swipe sensor...\n");
  hr = WinBioCaptureSample(rawSession, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW, &unitId,
                           &sample, &sampleSize, &rejectDetail);
  if (FAILED(hr)) {
    printf("\n WinBioCaptureSample failed. hr = 0x%x\n", (unsigned)hr);
    goto e_Exit;
  }
  {
    const WINBIO_BDB_ANSI_381_RECORD* record =
        (const WINBIO_BDB_ANSI_381_RECORD*)((const UCHAR*)sample +
                                            sample->StandardDataBlock.Offset +
                                            sizeof(WINBIO_BDB_ANSI_381_HEADER));
    printf("\n Sample: %d bytes, image %d x %d\n", (int)sampleSize,
           (int)record->HorizontalLineLength, (int)record->VerticalLineLength);
  }

e_Exit:
  if (sample != NULL) {
    WinBioFree(sample);
  }
  if (storageSchemaArray != NULL) {
    WinBioFree(storageSchemaArray);
  }
  if (subFactorArray != NULL) {
    WinBioFree(subFactorArray);
  }
  if (rawSession != 0) {
    WinBioCloseSession(rawSession);
  }
  if (sessionHandle != 0) {
    WinBioCloseSession(sessionHandle);
  }
  printf("\n Done: hr = 0x%x\n", (unsigned)hr);
  return FAILED(hr) ? 1 : 0;
}
