"""A single-node Slurm on loopback, from Debian's slurm-wlm and munge, for tests of the job
scripts in scripts/slurm/.

    with SingleNodeSlurm(cpus=4) as slurm:
        job = slurm.sbatch(['--array=0-3', 'job.sh'])
        slurm.wait(job)

Everything it makes lives in a scratch folder of its own: the munge key and socket, Slurm's
configuration, state, spool and logs, on free ports. munged, slurmctld and slurmd run in the
foreground as children of this process and are stopped by their pids when the block ends,
however it ends. While one runs, it holds an exclusive lock on LOCK_FILE, so that test suites
of several checkouts started at once take turns instead of clashing over the node's name.

NotAvailable is raised, with the reason, when the daemons cannot run here (not root, the
packages missing, a daemon that does not start); a test skips only then.
"""
import fcntl
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

LOCK_FILE = '/tmp/kaz-single-node-slurm.lock'
DAEMONS = ['/usr/sbin/munged', '/usr/sbin/slurmctld', '/usr/sbin/slurmd']
CLIENTS = ['sbatch', 'squeue', 'scontrol', 'scancel', 'sinfo']


class NotAvailable(Exception):
    """The daemons cannot run here; the message says why."""


def free_ports(count):
    """Ports on loopback that nothing listens on now."""
    sockets, ports = [], []
    for _ in range(count):
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


class SingleNodeSlurm:
    def __init__(self, cpus=4):
        self.cpus = cpus
        self.daemons = []  # (name, Popen)
        self.scratch = None
        self.conf = None
        self.lock = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, *exc):
        self._stop()
        return False

    # The environment of every Slurm command: the configuration of this node.
    def env(self, extra=None):
        env = dict(os.environ, SLURM_CONF=self.conf)
        for name in [n for n in env if n.startswith(('SLURM_', 'SBATCH_', 'SQUEUE_'))]:
            if name != 'SLURM_CONF':
                del env[name]
        env.update(extra or {})
        return env

    def run(self, args, env=None, check=True):
        done = subprocess.run(args, env=self.env(env), capture_output=True, text=True,
                              cwd=self.scratch, timeout=60)
        if check and done.returncode != 0:
            raise RuntimeError('%s exited %d: %s' % (' '.join(args), done.returncode,
                                                     done.stderr.strip()))
        return done.stdout

    def sbatch(self, args, env=None):
        """The job id of `sbatch --parsable args`."""
        return self.run(['sbatch', '--parsable'] + args, env).strip().split(';')[0]

    def jobs(self, job):
        """{job id as Slurm shows it: state} of `job` and its array tasks."""
        out = self.run(['scontrol', '-o', 'show', 'job', job], check=False)
        states = {}
        for line in out.splitlines():
            fields = dict(f.split('=', 1) for f in line.split() if '=' in f)
            task = fields.get('ArrayTaskId')
            name = fields['JobId'] if not task else fields['ArrayJobId'] + '_' + task
            states[name] = fields.get('JobState')
        return states

    def wait(self, job, timeout=180):
        """The final states of `job`'s tasks, once none is pending or running."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            states = self.jobs(job)
            if states and not any(s in ('PENDING', 'RUNNING', 'CONFIGURING', 'COMPLETING',
                                        'REQUEUED', 'SUSPENDED') for s in states.values()):
                return states
            time.sleep(0.2)
        raise RuntimeError('job %s still not done after %d s: %s' % (job, timeout,
                                                                     self.jobs(job)))

    def log(self, name):
        path = os.path.join(self.scratch, 'log', name)
        return open(path).read() if os.path.exists(path) else ''

    def _start(self):
        if os.geteuid() != 0:
            raise NotAvailable('the daemons of a test Slurm run as root; this suite runs as '
                               'uid %d' % os.geteuid())
        missing = [d for d in DAEMONS if not os.access(d, os.X_OK)]
        missing += [c for c in CLIENTS if shutil.which(c) is None]
        if missing:
            raise NotAvailable('missing %s: install slurm-wlm and munge (scripts/setup.sh '
                               'does as root)' % ', '.join(missing))
        try:
            munge_user = pwd.getpwnam('munge')
        except KeyError:
            raise NotAvailable('no user munge: the munge package is not installed properly')

        self.lock = open(LOCK_FILE, 'a')
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.scratch = tempfile.mkdtemp(prefix='kaz-slurm.')
        os.chmod(self.scratch, 0o755)
        self.conf = os.path.join(self.scratch, 'slurm.conf')
        for folder in ('log', 'ctld', 'spool', 'work'):
            os.mkdir(os.path.join(self.scratch, folder))
        self._start_munge(munge_user)
        self._write_config()
        self._start_daemon('slurmctld', ['/usr/sbin/slurmctld', '-D', '-f', self.conf])
        self._wait_for(lambda: self.run(['scontrol', 'ping'], check=False).find('UP') >= 0,
                       'slurmctld', 'slurmctld.log')
        self._start_daemon('slurmd', ['/usr/sbin/slurmd', '-D', '-f', self.conf])
        self._wait_for(lambda: self.run(['sinfo', '-h', '-o', '%t'], check=False).strip() == 'idle',
                       'slurmd', 'slurmd.log')

    def _start_munge(self, user):
        munge = os.path.join(self.scratch, 'munge')
        # munged wants its socket folder open to all, its key folder to itself alone.
        for folder, mode in (('', 0o755), ('run', 0o755), ('etc', 0o700), ('lib', 0o700),
                             ('log', 0o700)):
            path = os.path.join(munge, folder)
            os.makedirs(path, exist_ok=True)
            os.chown(path, user.pw_uid, user.pw_gid)
            os.chmod(path, mode)
        key = os.path.join(munge, 'etc', 'munge.key')
        with open(key, 'wb') as f:
            f.write(os.urandom(1024))
        os.chown(key, user.pw_uid, user.pw_gid)
        os.chmod(key, 0o400)
        self.munge_socket = os.path.join(munge, 'run', 'munge.socket')

        def as_munge():
            os.setgid(user.pw_gid)
            os.setgroups([])
            os.setuid(user.pw_uid)

        self._start_daemon('munged', ['/usr/sbin/munged', '-F', '--socket=' + self.munge_socket,
                                      '--key-file=' + key,
                                      '--pid-file=' + os.path.join(munge, 'run', 'munged.pid'),
                                      '--log-file=' + os.path.join(munge, 'log', 'munged.log'),
                                      '--seed-file=' + os.path.join(munge, 'lib', 'munged.seed')],
                           preexec_fn=as_munge)
        self._wait_for(lambda: os.path.exists(self.munge_socket), 'munged', None)

    def _write_config(self):
        host = socket.gethostname().split('.')[0]
        ctld_port, slurmd_port = free_ports(2)
        s = self.scratch
        lines = [
            'ClusterName=kaztest',
            'SlurmctldHost=%s(127.0.0.1)' % host,
            'SlurmUser=root',
            'SlurmdUser=root',
            'AuthType=auth/munge',
            'AuthInfo=socket=' + self.munge_socket,
            'CredType=cred/munge',
            'MpiDefault=none',
            'SlurmctldPort=%d' % ctld_port,
            'SlurmdPort=%d' % slurmd_port,
            'StateSaveLocation=%s/ctld' % s,
            'SlurmdSpoolDir=%s/spool' % s,
            'SlurmctldPidFile=%s/ctld/slurmctld.pid' % s,
            'SlurmdPidFile=%s/spool/slurmd.pid' % s,
            'SlurmctldLogFile=%s/log/slurmctld.log' % s,
            'SlurmdLogFile=%s/log/slurmd.log' % s,
            # The node is the CPUs given here, whatever the machine has.
            'SlurmdParameters=config_overrides',
            'ReturnToService=2',
            'SchedulerType=sched/builtin',
            'SelectType=select/cons_tres',
            'SelectTypeParameters=CR_Core',
            'ProctrackType=proctrack/linuxproc',
            'TaskPlugin=task/none',
            'JobAcctGatherType=jobacct_gather/none',
            'AccountingStorageType=accounting_storage/none',
            'JobCompType=jobcomp/none',
            'MaxArraySize=1001',
            'KillWait=10',
            'NodeName=%s NodeAddr=127.0.0.1 CPUs=%d Boards=1 SocketsPerBoard=1 '
            'CoresPerSocket=%d ThreadsPerCore=1 RealMemory=4000 State=UNKNOWN'
            % (host, self.cpus, self.cpus),
            'PartitionName=debug Nodes=%s Default=YES MaxTime=INFINITE State=UP' % host,
        ]
        with open(self.conf, 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def _start_daemon(self, name, args, preexec_fn=None):
        out = open(os.path.join(self.scratch, 'log', name + '.out'), 'w')
        process = subprocess.Popen(args, env=self.env(), stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, preexec_fn=preexec_fn,
                                   cwd=self.scratch)
        self.daemons.append((name, process))

    def _wait_for(self, ready, name, log, timeout=30):
        deadline = time.monotonic() + timeout
        process = dict(self.daemons)[name]
        while time.monotonic() < deadline:
            if process.poll() is not None:
                break
            if ready():
                return
            time.sleep(0.1)
        said = self.log(name + '.out') + (self.log(log) if log else '')
        raise NotAvailable('%s did not start (%s): %s' % (
            name, 'exit %s' % process.returncode if process.returncode is not None else 'timeout',
            said.strip()[-2000:]))

    def _stop(self):
        # Jobs first, so that no job step outlives its slurmd; then the last started first:
        # slurmd, slurmctld, munged, each by its pid.
        running = dict(self.daemons)
        if running.get('slurmctld') and running['slurmctld'].poll() is None:
            self.run(['scancel', '--user', 'root'], check=False)
            deadline = time.monotonic() + 30
            while (time.monotonic() < deadline and
                   self.run(['squeue', '-h'], check=False).strip()):
                time.sleep(0.2)
        for name, process in reversed(self.daemons):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.daemons = []
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
            self.scratch = None
        if self.lock:
            self.lock.close()
            self.lock = None
