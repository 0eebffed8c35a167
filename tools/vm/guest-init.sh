#!/bin/bash
# The guest's init (the kernel starts it in place of a service manager): it mounts the
# kernel's file systems, runs the job on the job disk (/dev/vdb, made by run-ctest.sh)
# with the serial console as its output, writes the job's results folder as a tar
# stream onto the third disk (/dev/vdc) and powers the machine off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=755 tmpfs /run
mount -o remount,rw /
hostname korvex-vm
# Loopback: the network tests talk to themselves.
ip link set lo up
exec </dev/console >/dev/console 2>&1
echo "korvex-vm: up at $(date -u +%T), $(nproc) processors, $(free -m | awk '/Mem:/ { print $2 }') MB, kernel $(uname -r)"

power_off() {
  sync
  echo "korvex-vm: powering off at $(date -u +%T)"
  echo o >/proc/sysrq-trigger
  sleep 60
}

mkdir -p /job
if ! mount /dev/vdb /job; then
  echo "korvex-vm: no job disk"
  power_off
fi
mkdir -p /job/results
if [ -x /job/job.sh ]; then
  /job/job.sh 2>&1 | tee /job/results/job.log
else
  echo "korvex-vm: the job disk has no job.sh"
fi
tar -C /job/results -cf /dev/vdc . && sync
umount /job
power_off
