/* Identifiers shared by the resource scripts and the C++ code. In each file group the group
   box, the edit field and the browse button are consecutive: the pickers and the drop handler
   find the edit as group + 1 and the browse button as edit + 1. Plain #defines so that
   windres can read this file too. */
#ifndef TARNWICK_RESOURCE_IDS_H
#define TARNWICK_RESOURCE_IDS_H

#define IDD_MAIN 1
#define IDI_MAIN 1957
#define IDD_ABOUT 1957

#define IDC_EXIT 101
#define IDC_INPUT_GROUP 102
#define IDC_INPUT_FILE 103
#define IDC_INPUT_BROWSE 104
#define IDC_MODE_TEXT 105
#define IDC_MODE_BRACKETS 106
#define IDC_FIND_LABEL 108
#define IDC_FIND_TEXT 109
#define IDC_INCLUDE 110
#define IDC_BEGIN_LABEL 111
#define IDC_BEGIN_TEXT 112
#define IDC_END_LABEL 113
#define IDC_END_TEXT 114
#define IDC_REPLACE_GROUP 115
#define IDC_REPLACE_VALUE 116
#define IDC_REPLACE_BROWSE 117
#define IDC_SOURCE_STRING 118
#define IDC_SOURCE_FILE 119
#define IDC_RING 120
#define IDC_OUTPUT_GROUP 121
#define IDC_OUTPUT_FILE 122
#define IDC_OUTPUT_BROWSE 123
#define IDC_OUT_REWRITE 124
#define IDC_OUT_APPEND 125
#define IDC_UNCHANGED 126
#define IDC_PROGRESS 127
#define IDC_STAY_ON_TOP 128

#define IDC_ABOUT_ICON 101
#define IDC_ABOUT_PICTURE 102
#define IDC_ABOUT_COMPANY 103
#define IDC_ABOUT_TITLE 104
#define IDC_ABOUT_DESCRIPTION 105
#define IDC_ABOUT_VERSION 106
#define IDC_ABOUT_COPYRIGHT 107
#define IDC_ABOUT_COMMENTS 108
#define IDC_ABOUT_WEB 109
#define IDC_ABOUT_MAIL 110
#define IDC_ABOUT_TITLE_SHADOW 111
#define IDC_ABOUT_OK 112
#define IDC_ABOUT_BACKGROUND 113
#define IDC_ABOUT_PARTLY 114

/* Private messages of the main dialog. */
#define UM_PROGRESS (WM_USER + 16)
#define UM_FOCUSCONTROL (WM_USER + 17)

#endif
