import styles from './Switch.module.css';

interface SwitchProps {
  on: boolean;
  label: string;
  title?: string;
  large?: boolean;
  onChange: (on: boolean) => void;
}

export function Switch({ on, label, title, large = false, onChange }: SwitchProps) {
  const className = `${on ? styles.switchOn : styles.switch}${large ? ` ${styles.large}` : ''}`;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={title}
      className={className}
      onClick={() => onChange(!on)}
    >
      <span className={styles.knob} />
    </button>
  );
}
