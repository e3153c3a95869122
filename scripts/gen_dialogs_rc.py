#!/usr/bin/env python3
"""Writes src/ui/win/dialogs.rc, the dialog templates of the Windows build,
from the dialog resources of src/ui/resources.cpp, so that both show the same
texts at the same places. With --check it only says whether the file is up
to date (exit status 1 when it is not)."""
import os
import re
import sys

os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
src=open('src/ui/resources.cpp', encoding='utf-8').read()
ids={'kIdOk':'IDOK','kIdCancel':'IDCANCEL','kIdStatic':'IDC_STATIC'}
hdr=open('src/ui/resources.h', encoding='utf-8').read()
for m in re.finditer(r'inline constexpr int (k\w+) = (-?\d+);',hdr):
    ids.setdefault(m.group(1),m.group(2))
arrays={}
for m in re.finditer(r'constexpr ControlResource (k\w+)\[\] = \{(.*?)\n\};',src,re.S):
    body=m.group(2)
    ctrls=[]
    for c in re.finditer(r'\{(k\w+),\s*K::(k\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*\{(\d+), (\d+), (\d+), (\d+)\}(, true)?\}',body,re.S):
        text=''.join(re.findall(r'"((?:[^"\\]|\\.)*)"',c.group(3)))
        ctrls.append((c.group(1),c.group(2),text,[int(c.group(i)) for i in range(4,8)],bool(c.group(8))))
    # Every control of the array must have been read.
    assert len(ctrls) == len(re.findall(r'\{k\w+,\s*K::', body)), m.group(1)
    arrays[m.group(1)]=ctrls
dlg=re.search(r'kDialogs = \{\{(.*?)\}\};',src,re.S).group(1)
info='"輸入憑證檔案資訊"'
out=['// The dialogs of the Windows build, in dialog units, with the texts the',
'// dialog models show. Written by scripts/gen_dialogs_rc.py from',
'// src/ui/resources.cpp: change that file and run the script.',
'#pragma code_page(65001)','','#include <windows.h>','#include <commctrl.h>','','#ifndef IDC_STATIC','#define IDC_STATIC (-1)','#endif','']
names = {k: int(v) for k, v in re.findall(r'inline constexpr int (k\w+DialogId) = (\d+);', hdr)}
n=0
for m in re.finditer(r'\{(k\w+DialogId),\s*(kInfoTitle|"[^"]*"),\s*(\d+),\s*(\d+),\s*"([^"]*)",\s*(\d+),\s*(true|false),\s*(true|false),\s*(k\w+)\}',dlg,re.S):
    n+=1
    did,title,w,h,font,pts,cent,top,arr=m.groups()
    if title=='kInfoTitle': title=info
    style='DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU'+(' | DS_CENTER' if cent=='true' else '')
    out.append(f'{names[did]} DIALOGEX 0, 0, {w}, {h}')
    out.append(f'STYLE {style}')
    if top=='true': out.append('EXSTYLE WS_EX_TOPMOST')
    out.append(f'CAPTION {title}')
    out.append(f'FONT {pts}, "{font}"')
    out.append('BEGIN')
    for (cid,kind,text,(x,y,cw,ch),ro) in arrays[arr]:
        i=ids[cid]
        t=text
        r=f'{x}, {y}, {cw}, {ch}'
        if kind=='kDefaultButton': out.append(f'    DEFPUSHBUTTON "{t}", {i}, {r}')
        elif kind=='kPushButton': out.append(f'    PUSHBUTTON "{t}", {i}, {r}')
        elif kind=='kLabel': out.append(f'    LTEXT "{t}", {i}, {r}')
        elif kind=='kGroupBox': out.append(f'    GROUPBOX "{t}", {i}, {r}')
        elif kind=='kPasswordEdit': out.append(f'    EDITTEXT {i}, {r}, ES_PASSWORD | ES_AUTOHSCROLL')
        elif kind=='kLineEdit': out.append(f'    EDITTEXT {i}, {r}, ES_AUTOHSCROLL'+(' | ES_READONLY' if ro else ''))
        elif kind=='kMultiLineEdit': out.append(f'    EDITTEXT {i}, {r}, ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL'+(' | ES_READONLY' if ro else ''))
        elif kind=='kListView': out.append(f'    CONTROL "", {i}, "SysListView32", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, {r}')
        else: raise Exception(kind)
    out.append('END')
    out.append('')
assert n == len(re.findall(r'DialogId,', dlg)), n
text = '\n'.join(out)
target = 'src/ui/win/dialogs.rc'
if '--check' in sys.argv[1:]:
    with open(target, encoding='utf-8') as f:
        if f.read() != text:
            sys.exit(target + ' differs from src/ui/resources.cpp: run scripts/gen_dialogs_rc.py')
    sys.exit(0)
with open(target, 'w', encoding='utf-8') as f:
    f.write(text)
