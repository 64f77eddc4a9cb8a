#!/bin/sh
# Makes the small disk images that the image reader's tests open, from a folder of files made
# here (the tests compare what they read with these files):
#   ntfs-gpt.img   GPT, one NTFS partition at 1 MiB, filled through an ntfs-3g mount: a resident
#                  file, a compressed, a sparse and a fragmented one, 8.3 names, junctions and
#                  symbolic links (inside, relative, outside, a loop)
#   fat-mbr.img    MBR, a FAT32 partition with the folder, and an extended partition holding a
#                  logical FAT16 volume (mkfs.vfat and mtools, no mount)
#   bare-fat.img   a FAT16 file system without a partition table
#   dual-boot.img  MBR, two FAT16 volumes, each with a system root (Windows, WINNT)
#   the NTFS image split (ntfs-gpt.img.000, ...), as EWF (ntfs.E01), VHD (dynamic and fixed),
#   VHDX, VMDK and QCOW2.
# Writes OUT/skipped with the reason instead of the NTFS images when ntfs-3g cannot mount here
# (not root, no FUSE).
# Usage: make_test_images.sh OUT
set -eu
# mkntfs, mkfs.vfat and sfdisk live in /usr/sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"
src=source
mkdir -p $src/Windows/System32/config $src/Windows/System32/winevt/Logs "$src/Program Files/Common Data" \
  $src/Users/Public $src/Compressed $src/Sparse $src/Fragmented
# The files' bytes: pseudo-random, so that a misplaced block never compares equal.
python3 - "$src" <<'PY'
import random, sys
root = sys.argv[1]
rng = random.Random(18)
def write(path, data):
    with open(root + "/" + path, "wb") as f:
        f.write(data)
write("Windows/System32/config/SYSTEM", bytes(rng.getrandbits(8) for _ in range(96 * 1024)))
write("Windows/System32/config/SOFTWARE", bytes(rng.getrandbits(8) for _ in range(20 * 1024)))
write("Windows/System32/winevt/Logs/small.txt", b"a file small enough to live in its MFT record\n")
write("Users/Public/a.txt", b"the public profile's file\n")
write("Program Files/Common Data/module.dll", bytes(rng.getrandbits(8) for _ in range(5000)))
write("Program Files/LongModuleName.dll", b"MZ" + bytes(rng.getrandbits(8) for _ in range(3000)))
# Text that compresses, with some noise so that every compression unit differs.
lines = b"".join(b"%08d event record text %d\r\n" % (i, rng.getrandbits(16)) for i in range(14000))
write("Compressed/Compressed.evt", lines)
PY
for tool in sfdisk mkfs.vfat mcopy qemu-img ewfacquire; do
  command -v $tool >/dev/null 2>&1 || { echo "$tool is missing" > skipped; exit 0; }
done

# ---- FAT: MBR with a FAT32 primary and a FAT16 logical volume; a bare FAT16 ----
truncate -s 48M fat-mbr.img
printf 'label: dos\nstart=2048, size=73728, type=c\nstart=77824, size=20480, type=5\nstart=79872, size=16384, type=6\n' |
  sfdisk -q fat-mbr.img
truncate -s 36M fat32.part
mkfs.vfat -F 32 -s 1 -n WINXP fat32.part >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -i fat32.part $src/Windows $src/Users "$src/Program Files" ::/
truncate -s 8M fat16.part
mkfs.vfat -F 16 -s 2 -n DATA fat16.part >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -i fat16.part $src/Users/Public/a.txt ::/
dd if=fat32.part of=fat-mbr.img bs=1M seek=1 conv=notrunc status=none
dd if=fat16.part of=fat-mbr.img bs=512 seek=79872 conv=notrunc status=none
cp fat16.part bare-fat.img
# A dual-boot disk: Windows on the first volume, WINNT on the second.
truncate -s 20M dual-boot.img
printf 'label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=16384, type=6\n' | sfdisk -q dual-boot.img
for root in Windows WINNT; do
  truncate -s 8M $root.part
  mkfs.vfat -F 16 -s 2 -n $root $root.part >/dev/null
  MTOOLS_SKIP_CHECK=1 mmd -i $root.part ::/$root ::/$root/system32 ::/$root/system32/config
  MTOOLS_SKIP_CHECK=1 mcopy -i $root.part $src/Windows/System32/config/SYSTEM ::/$root/system32/config/
done
dd if=Windows.part of=dual-boot.img bs=512 seek=2048 conv=notrunc status=none
dd if=WINNT.part of=dual-boot.img bs=512 seek=18432 conv=notrunc status=none
rm -f fat32.part fat16.part Windows.part WINNT.part

# ---- NTFS through an ntfs-3g mount ----
if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ] || ! command -v ntfs-3g >/dev/null 2>&1 || ! command -v setfattr >/dev/null 2>&1; then
  echo "ntfs-3g cannot mount here (needs root, /dev/fuse, ntfs-3g and setfattr)" > skipped
  exit 0
fi
truncate -s 16M ntfs-gpt.img
printf 'label: gpt\nstart=2048, size=28672, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk -q ntfs-gpt.img
truncate -s 14M ntfs.part
mkntfs -q -F -f -s 512 -c 4096 -p 2048 -H 255 -S 63 -L WINDOWS ntfs.part >/dev/null 2>&1
mkdir -p mnt
if ! ntfs-3g -o compression,streams_interface=xattr ntfs.part mnt 2>mount-error; then
  echo "ntfs-3g cannot mount here: $(cat mount-error)" > skipped
  rm -f ntfs.part ntfs-gpt.img mount-error
  exit 0
fi
unmount() { fusermount -u mnt 2>/dev/null || umount mnt 2>/dev/null || true; }
trap unmount EXIT
cp -r $src/Windows $src/Users "$src/Program Files" mnt/
# 8.3 names as Windows makes them for long names.
setfattr -n system.ntfs_dos_name -v PROGRA~1 "mnt/Program Files"
setfattr -n system.ntfs_dos_name -v LONGMO~1.DLL "mnt/Program Files/LongModuleName.dll"
# A compressed folder: what is written into it is compressed.
mkdir mnt/Compressed
setfattr -n system.ntfs_attrib_be -v 0x00000810 mnt/Compressed
cp $src/Compressed/Compressed.evt mnt/Compressed/
# A sparse file: 2 MiB of which 4 KiB at 1 MiB hold data.
mkdir mnt/Sparse
truncate -s 2M mnt/Sparse/sparse.bin
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7) % 251 for i in range(4096)))" |
  dd of=mnt/Sparse/sparse.bin bs=4096 seek=256 conv=notrunc status=none
cp mnt/Sparse/sparse.bin $src/Sparse/sparse.bin
# Links, as reparse points: a junction inside the volume ("Documents and Settings" as Vista
# makes it), a relative symbolic link, a symbolic link to another drive and a junction loop.
reparse() {  # tag target-substitute-name print-name [relative]
  python3 - "$@" <<'PY'
import struct, sys
tag = int(sys.argv[1], 16)
subst = sys.argv[2].encode("utf-16-le")
printed = sys.argv[3].encode("utf-16-le")
if tag == 0xA0000003:
    body = struct.pack("<HHHH", 0, len(subst), len(subst) + 2, len(printed)) + subst + b"\0\0" + printed + b"\0\0"
else:
    flags = 1 if len(sys.argv) > 4 else 0
    body = struct.pack("<HHHHI", 0, len(subst), len(subst), len(printed), flags) + subst + printed
print("0x" + (struct.pack("<IHH", tag, len(body), 0) + body).hex())
PY
}
mkdir "mnt/Documents and Settings" mnt/Loop
setfattr -n system.ntfs_reparse_data -v "$(reparse A0000003 '\??\C:\Users' 'C:\Users')" "mnt/Documents and Settings"
setfattr -n system.ntfs_reparse_data -v "$(reparse A0000003 '\??\C:\Loop' 'C:\Loop')" mnt/Loop
touch mnt/Windows/System32/relative.txt mnt/Outside
setfattr -n system.ntfs_reparse_data -v "$(reparse A000000C '..\..\Users\Public\a.txt' '..\..\Users\Public\a.txt' relative)" \
  mnt/Windows/System32/relative.txt
setfattr -n system.ntfs_reparse_data -v "$(reparse A000000C '\??\D:\Data' 'D:\Data')" mnt/Outside
# A fragmented file: written 32 KiB at a time, each piece flushed, with another file growing
# between the pieces.
mkdir mnt/Fragmented
python3 - $src/Fragmented/fragmented.evt mnt/Fragmented <<'PY'
import os, random, sys
rng = random.Random(7)
data = bytes(rng.getrandbits(8) for _ in range(1200 * 1024))
with open(sys.argv[1], "wb") as source:
    source.write(data)
with open(sys.argv[2] + "/fragmented.evt", "wb") as piece, open(sys.argv[2] + "/between", "wb") as other:
    for at in range(0, len(data), 32768):
        for f, chunk in ((piece, data[at:at + 32768]), (other, b"\x5a" * 32768)):
            f.write(chunk)
            f.flush()
            os.fsync(f.fileno())
os.remove(sys.argv[2] + "/between")
PY
unmount
trap - EXIT
rmdir mnt
# What the tests rely on: the compressed file is compressed, the fragmented one in pieces.
runs() { ntfsinfo -v -F "$1" ntfs.part 2>/dev/null | sed -n '/Dumping attribute \$DATA/,$p' | grep -cE '^[[:space:]]+0x[0-9a-f]+[[:space:]]+0x'; }
ntfsinfo -F /Compressed/Compressed.evt ntfs.part | grep -q COMPRESSED || { echo "Compressed.evt is not compressed" >&2; exit 1; }
[ "$(runs /Fragmented/fragmented.evt)" -ge 2 ] || { echo "fragmented.evt is not fragmented" >&2; exit 1; }
dd if=ntfs.part of=ntfs-gpt.img bs=1M seek=1 conv=notrunc status=none
rm -f ntfs.part mount-error

# ---- the NTFS image in the other containers ----
split -b 5M -d -a 3 ntfs-gpt.img ntfs-gpt.img.
ewfacquire -u -q -t ntfs -f encase6 -c fast -S 1MiB ntfs-gpt.img >/dev/null 2>&1 ||
  ewfacquire -u -q -t ntfs ntfs-gpt.img >/dev/null
qemu-img convert -f raw -O vpc ntfs-gpt.img ntfs.vhd
qemu-img convert -f raw -O vpc -o subformat=fixed ntfs-gpt.img ntfs-fixed.vhd
qemu-img convert -f raw -O vhdx ntfs-gpt.img ntfs.vhdx
qemu-img convert -f raw -O vmdk ntfs-gpt.img ntfs.vmdk
qemu-img convert -f raw -O qcow2 ntfs-gpt.img ntfs.qcow2
touch done
