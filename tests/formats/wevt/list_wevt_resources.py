"""Lists the WEVT_TEMPLATE resources of a PE file as pefile reads them: one line per resource,
"<name> <language> <file offset> <size> <hex of the bytes>", for the manifest reader's tests."""
import sys

import pefile

pe = pefile.PE(sys.argv[1])
directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
for resource_type in directory.entries if directory else []:
    if resource_type.name is None or str(resource_type.name).upper() != "WEVT_TEMPLATE":
        continue
    for name in resource_type.directory.entries:
        for language in name.directory.entries:
            data = language.data.struct
            body = pe.get_data(data.OffsetToData, data.Size)
            print(name.id, language.id, pe.get_offset_from_rva(data.OffsetToData), data.Size, body.hex())
