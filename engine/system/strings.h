// The engine's own string, memory and arithmetic routines. Strings are zero-terminated
// byte strings in the system's multi-byte code page; every routine that walks one steps
// over double-byte characters whole, by the process-wide CharsetIndex.
#pragma once
#include <cstddef>
#include <cstdint>

// CharsetIndex: 0 default, 1 Shift-JIS, 2 Hangeul, 3 Big5, 4 GB2312; others test like 0.
int GetCurrentCharsetIndex();
void SetCurrentCharsetIndex(int charsetIndex);

int IsLeadByteInCharset(const void* byte, int charsetIndex);
// 0 single-byte character, 1 lead byte, 2 trail byte, -1 at or past the terminator.
int ClassifyBytePosition(const char* text, int position, int charsetIndex);

void CopyString(char* destination, const char* source);
void CopyStringN(char* destination, const char* source, int count);
char* FindCharInString(const char* text, int value);
int CompareStrings(const char* a, const char* b);
int CompareStringsN(const char* a, const char* b, int count);
void UpperCaseString(char* text);
char* IntToString(int value, char* buffer, int radix);
// Length in bytes up to the terminator.
int StringLength(const char* text);

void FillBytes(void* destination, int value, size_t count);
int CompareBytes(const void* a, const void* b, size_t count);
size_t CopyBytes(void* destination, const void* source, size_t count);
size_t MoveBytes(void* destination, const void* source, size_t count);

int AbsInt(int value);
float AbsFloat(float value);
int FloatToInt(float value);
int DoubleToInt(double value);
void FloatsToInts4(const float* values, int* out);
void DoublesToInts4(const double* values, int* out);
float SqrtFloat(float value);
void ComputeSinCos(float angle, float* sine, float* cosine);
void MulU64To128(const uint64_t* a, const uint64_t* b, uint32_t* product);
void DivU128ByU64(const uint32_t* dividend, const uint64_t* divisor, uint64_t* quotient);
