#!/usr/bin/env bash
# Builds the fast test guest of the isolated seat into <folder>: "vmlinuz",
# Debian's kernel fetched with apt-get download and kept, and "initrd.img",
# busybox-static, the modules the guest's network, shares and power button
# need, and <program> with every library it links, remade when the program
# is newer. The guest's init (guest-init.sh) mounts the seat's shares where
# the agent looks and starts the agent.
# Exit status 77: what the guest is made of is not on this machine.
set -euo pipefail
folder="$1"
program="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$folder"
cd "$folder"
# Cases run side by side; one makes the guest, the others wait for it.
exec 9> .lock
flock 9

busybox=/bin/busybox
if ! dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "ok installed"; then
  echo "busybox-static is not installed" >&2
  exit 77
fi

modules=(drivers/virtio/virtio_ring.ko drivers/virtio/virtio.ko drivers/virtio/virtio_pci_modern_dev.ko
  drivers/virtio/virtio_pci_legacy_dev.ko drivers/virtio/virtio_pci.ko net/core/failover.ko
  drivers/net/net_failover.ko drivers/net/virtio_net.ko fs/netfs/netfs.ko fs/fscache/fscache.ko net/9p/9pnet.ko
  net/9p/9pnet_virtio.ko fs/9p/9p.ko drivers/input/evdev.ko drivers/acpi/button.ko)
complete=yes
for module in "${modules[@]}"; do [ -s "kernel/modules/$(basename "$module")" ] || complete=no; done
if [ ! -s kernel/vmlinuz ] || [ "$complete" = no ]; then
  rm -rf kernel download && mkdir -p download
  package="$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/{print $2; exit}')"
  if [ -z "$package" ] || ! (cd download && apt-get download "$package" >/dev/null 2>&1); then
    echo "the Debian kernel package cannot be fetched" >&2
    exit 77
  fi
  dpkg-deb -x download/*.deb unpacked
  mkdir -p kernel/modules
  cp unpacked/boot/vmlinuz-* kernel/vmlinuz.part
  for module in "${modules[@]}"; do
    cp unpacked/lib/modules/*/kernel/"$module" kernel/modules/
  done
  rm -rf unpacked download
  mv kernel/vmlinuz.part kernel/vmlinuz
fi

# A running guest may be reading the files: they are replaced, never rewritten.
[ -e vmlinuz ] || ln -s kernel/vmlinuz vmlinuz
if [ initrd.img -nt "$program" ] && [ initrd.img -nt "$here/guest-init.sh" ] && [ initrd.img -nt "$0" ]; then
  exit 0
fi
rm -rf root && mkdir -p root/bin root/usr/bin root/lib/modules root/proc root/sys root/dev root/tmp root/root root/etc
cp "$busybox" root/bin/busybox
cp kernel/modules/*.ko root/lib/modules/
cp "$here/guest-init.sh" root/init
chmod 755 root/init
strip --strip-debug -o root/usr/bin/orvane-host "$program"
# Every library the program links, at the path the loader looks for it.
ldd "$program" | awk '/=>/{print $3} !/=>/{print $1}' | grep '^/' | while read -r library; do
  mkdir -p "root$(dirname "$library")"
  strip --strip-debug -o "root$library" "$(readlink -f "$library")" 2>/dev/null || cp -L "$library" "root$library"
done
(cd root && find . | "$busybox" cpio -o -H newc 2>/dev/null) > initrd.part
rm -rf root
mv initrd.part initrd.img
