/* The installer's resource ids, shared by the resource script and the program. */
#pragma once

#define IDD_PROGRESS 101 /* the progress dialog */
#define IDI_PATCHER 102  /* the icon group */
#define IDR_MESSAGES 103 /* the message table, of type RESOURCE_TYPE_MESSAGES */
#define IDR_PACKAGE 101  /* the patch package, of type RESOURCE_TYPE_PACKAGE */
#define IDC_STATUS 1005  /* the status control of the progress dialog */

/* The types of the installer's own resources, names as the resource script spells them;
   RESOURCE_TYPE_NAME(RESOURCE_TYPE_PACKAGE) is the name as a string, for the program. */
#define RESOURCE_TYPE_MESSAGES LOCAL
#define RESOURCE_TYPE_PACKAGE PATCHDATA
#define RESOURCE_TYPE_NAME(type) RESOURCE_TYPE_NAME_(type)
#define RESOURCE_TYPE_NAME_(type) #type
