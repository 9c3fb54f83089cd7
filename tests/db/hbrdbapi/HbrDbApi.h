/* The stand-in of the HbrDbApi database access library used by the tests: the 13 entry points
   the database driver of type 7 calls, over a MariaDB server. Buffers the caller gives: column
   names 512 bytes, values 2500 bytes or more, error texts 2048 bytes. */
#ifndef HBR_DB_API_H
#define HBR_DB_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define HBR_DB_API __attribute__((visibility("default")))

HBR_DB_API int HbrDbInit(void);
HBR_DB_API int HbrDbFree(void);
HBR_DB_API int HbrDbOpen(const char* host, int port, const char* db, const char* user, const char* password);
HBR_DB_API int HbrDbClose(int h);
HBR_DB_API int HbrDbExec(int h, const char* sql, int* retCode, char* err);
HBR_DB_API int HbrDbRows(int h);
HBR_DB_API int HbrDbCols(int h);
HBR_DB_API int HbrDbGetColInfoByIndex(int h, int index, char* name, int* width, int* type, int* flags);
HBR_DB_API int HbrDbGetColInfoByName(int h, const char* name, int* width, int* type, int* flags);
HBR_DB_API int HbrDbNext(int h);
HBR_DB_API int HbrDbGotoRec(int h, int row);
HBR_DB_API int HbrDbGetValByName(int h, const char* name, char* value);
HBR_DB_API int HbrDbGetValByIndex(int h, int index, char* value);

#define HBR_DB_NAME_ROOM 512
#define HBR_DB_VALUE_ROOM 2500
#define HBR_DB_ERR_ROOM 2048

#ifdef __cplusplus
}
#endif
#endif
