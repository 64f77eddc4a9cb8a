"""Lists the message-table resources of a PE file as pefile reads them: one line per language,
"<magic> <language> <file offset> <size>", for the PE reader's tests to compare with."""
import sys

import pefile

RT_MESSAGETABLE = 11

pe = pefile.PE(sys.argv[1])
for resource_type in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if resource_type.id != RT_MESSAGETABLE:
        continue
    for name in resource_type.directory.entries:
        for language in name.directory.entries:
            data = language.data.struct
            print(hex(pe.OPTIONAL_HEADER.Magic), language.id, pe.get_offset_from_rva(data.OffsetToData), data.Size)
