// Byte queues: fixed rings that one producer and one consumer thread may use
// at the same time without a lock.
#pragma once

#include "dev_settings.h"

#define DEV_QUEUE_NUM_MAX 256

// Answer of the completion calls when nothing is reserved.
#define DEV_QUEUE_NOT_RESERVED (-5)

DEV_API long DevQueue_Init();
DEV_API long DevQueue_Deinit();
DEV_API long DevQueue_Create(long* id, long size, const char* file, unsigned int line,
                             unsigned long pid, unsigned long tid, const char* name);
// Takes the address of the id variable, as Create does; the calls that move data take the id by
// value.
DEV_API long DevQueue_Destroy(long* id);
DEV_API long DevQueue_Write8Bit(long id, unsigned char value);
DEV_API long DevQueue_Write16Bit(long id, unsigned short value);
DEV_API long DevQueue_Write32Bit(long id, unsigned int value);
// The value travels in an unsigned long, which is 64 bits wide on LP64 platforms such as 64-bit
// Linux.
DEV_API long DevQueue_Write64Bit(long id, unsigned long value);
DEV_API long DevQueue_Write(long id, unsigned char* data, long length);
DEV_API long DevQueue_Read8Bit(long id, unsigned char* value);
DEV_API long DevQueue_Read16Bit(long id, unsigned short* value);
DEV_API long DevQueue_Read32Bit(long id, unsigned int* value);
DEV_API long DevQueue_Read64Bit(long id, unsigned long* value);
DEV_API long DevQueue_Read(long id, unsigned char* data, long length);
DEV_API long DevQueue_Empty(long id);
DEV_API long DevQueue_Count(long id);
DEV_API long DevQueue_Available(long id);
// Space in a ring can wrap past the end of its buffer: with 8 bytes, the next write at offset 6
// and 5 free, only 2 lie in one piece.
DEV_API long DevQueue_ContigAvailable(long id);
DEV_API long DevQueue_Full(long id);
DEV_API long DevQueue_Clean(long id);
// Reserves up to wanted bytes in place for writing; the result is the amount.
DEV_API long DevQueue_GetWritePtr(long id, void** pointer, long wanted);
// Has no length argument, so a caller cannot name a smaller amount here than it reserved; with
// nothing reserved the answer is DEV_QUEUE_NOT_RESERVED.
DEV_API long DevQueue_MarkWriteDone(long id);
DEV_API long DevQueue_GetReadPtr(long id, void** pointer, long wanted);
DEV_API long DevQueue_MarkReadDone(long id);
DEV_API long DevQueue_Report();

// Keep the member order in step with any initialiser that fills this table by position. Empty,
// Count, Available, ContigAvailable, Full and Clean share one type, so the compiler would accept
// two of them swapped.
struct __DEV_QUEUE {
    long (*Init)();
    long (*Deinit)();
    long (*Create)(long*, long, const char*, unsigned int, unsigned long, unsigned long,
                   const char*);
    long (*Destroy)(long*);
    long (*Write8Bit)(long, unsigned char);
    long (*Write16Bit)(long, unsigned short);
    long (*Write32Bit)(long, unsigned int);
    long (*Write64Bit)(long, unsigned long);
    long (*Write)(long, unsigned char*, long);
    long (*Read8Bit)(long, unsigned char*);
    long (*Read16Bit)(long, unsigned short*);
    long (*Read32Bit)(long, unsigned int*);
    long (*Read64Bit)(long, unsigned long*);
    long (*Read)(long, unsigned char*, long);
    long (*Empty)(long);
    long (*Count)(long);
    long (*Available)(long);
    long (*ContigAvailable)(long);
    long (*Full)(long);
    long (*Clean)(long);
    long (*GetWritePtr)(long, void**, long);
    long (*MarkWriteDone)(long);
    long (*GetReadPtr)(long, void**, long);
    long (*MarkReadDone)(long);
    long (*Report)();
};

// A const object at namespace scope has internal linkage in C++ unless it is declared extern
// first, so the defining source has to see this declaration.
extern DEV_API const __DEV_QUEUE m_dev_queue;
