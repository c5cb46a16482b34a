/* The installer's resource ids, shared by the resource script and the program. */
#pragma once

#define IDD_PROGRESS 101 /* the progress dialog */
#define IDI_PATCHER 102  /* the icon group */
#define IDR_MESSAGES 103 /* the message table, type LOCAL */
#define IDR_PACKAGE 101  /* the patch package, type PATCHDATA */
#define IDC_STATUS 1005  /* the status control of the progress dialog */
