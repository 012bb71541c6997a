#!/bin/busybox sh
# The test guest's init: the seat's helper share where the agent looks, the
# power button, the network at its fixed address, the agent, and a console
# line every second with the guest's uptime and boot id. What a test asks of
# the guest it puts on the kernel's command line:
#   orvane.holdpower  the power button does nothing (a guest that will not stop)
#   orvane.flood      once the agent is in, garbage and a burst of connections
#                     at the bridge, then "flood done" on the console
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci failover net_failover \
    virtio_net netfs fscache 9pnet 9pnet_virtio 9p evdev button; do
  insmod /lib/modules/$module.ko
done
ifconfig lo 127.0.0.1 up
ifconfig eth0 192.168.64.15 netmask 255.255.255.0 up

# QEMU cannot save a machine while a 9p share is mounted: the agent's
# configuration is read from the share where the agent would look, and the
# share is let go again.
seat="/Volumes/My Shared Files/OrvaneSeat"
mkdir -p "$seat"
mount -t 9p -o trans=virtio,version=9p2000.L,ro OrvaneSeat "$seat"
cp "$seat/agent-config.json" /tmp/agent-config.json
umount "$seat"

mkdir -p /etc/acpi/PWRF
if grep -q orvane.holdpower /proc/cmdline; then
  printf '#!/bin/sh\nexit 0\n' > /etc/acpi/PWRF/00000080
else
  printf '#!/bin/sh\necho "powering off" > /dev/ttyS0\npoweroff -f\n' > /etc/acpi/PWRF/00000080
fi
chmod 755 /etc/acpi/PWRF/00000080
acpid -l /tmp/acpid.log

boot="$(cat /proc/sys/kernel/random/boot_id)"
(while true; do
  echo "uptime $(cut -d' ' -f1 /proc/uptime) boot $boot" > /dev/ttyS0
  sleep 1
done) &

export HOME=/root XDG_DATA_HOME=/root/data XDG_STATE_HOME=/root/state XDG_CONFIG_HOME=/root/config
export XDG_CACHE_HOME=/root/cache ASAN_OPTIONS=detect_leaks=0
(while true; do
  /usr/bin/orvane-host --seat-agent --agent-config /tmp/agent-config.json >> /tmp/agent.log 2>&1
  sleep 1
done) &

if grep -q orvane.flood /proc/cmdline; then
  until grep -q "connected to the host" /tmp/agent.log 2>/dev/null; do sleep 1; done
  sleep 2
  port="$(sed -n 's/.*"tcpPort" *: *\([0-9]*\).*/\1/p' /tmp/agent-config.json)"
  i=0
  pids=""
  while [ $i -lt 12 ]; do
    head -c 70000 /dev/urandom | timeout 3 nc 192.168.64.1 "$port" > /dev/null 2>&1 &
    pids="$pids $!"
    printf '\000\000\377\377{"auth"' | timeout 3 nc 192.168.64.1 "$port" > /dev/null 2>&1 &
    pids="$pids $!"
    i=$((i + 1))
  done
  for pid in $pids; do wait $pid; done
  echo "flood done" > /dev/ttyS0
fi
while true; do sleep 3600; done
