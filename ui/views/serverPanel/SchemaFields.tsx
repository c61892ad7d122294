import { Plus, X } from 'lucide-react';
import { useId } from 'react';
import { emptyItem, type FieldError, type FieldSpec, type FormValue } from './schemaForm';
import styles from './TryTool.module.css';

export interface SchemaFieldProps {
  spec: FieldSpec;
  value: FormValue;
  onChange: (value: FormValue) => void;
  /** The field's path, as the errors name it. */
  path: string;
  errors: readonly FieldError[];
  /** The text shown as its label (a list item has none of its own). */
  label?: string;
}

const NOT_SET = '';

function optionLabel(option: unknown): string {
  return typeof option === 'string' ? option : JSON.stringify(option);
}

function Label({ htmlFor, spec, label }: { htmlFor?: string; spec: FieldSpec; label: string }) {
  // The mark stays outside the label, so that the field's name is its name alone.
  return (
    <div className={styles.labelLine}>
      <label className={styles.label} htmlFor={htmlFor}>
        {label}
      </label>
      {spec.required && (
        <span className={styles.required} aria-hidden="true">
          *
        </span>
      )}
    </div>
  );
}

/** One input for one field of a tool's arguments; objects and lists hold further fields. */
export function SchemaField({ spec, value, onChange, path, errors, label }: SchemaFieldProps) {
  const id = useId();
  const shownLabel = label ?? spec.name;
  const error = errors.find((e) => e.path === (path || 'arguments'));
  const describedBy = error ? `${id}-error` : spec.description ? `${id}-hint` : undefined;
  const common = {
    id,
    name: path || 'arguments',
    'aria-invalid': error ? true : undefined,
    'aria-required': spec.required || undefined,
    'aria-describedby': describedBy,
  };
  const text = typeof value === 'string' ? value : '';
  let input;
  switch (spec.kind) {
    case 'string':
    case 'number':
    case 'integer':
      input = (
        <input
          {...common}
          type="text"
          inputMode={
            spec.kind === 'string' ? undefined : spec.kind === 'integer' ? 'numeric' : 'decimal'
          }
          className={error ? styles.inputError : styles.input}
          value={text}
          placeholder={spec.kind === 'string' ? undefined : spec.kind}
          onChange={(event) => onChange(event.target.value)}
        />
      );
      break;
    case 'boolean':
      input = (
        <select
          {...common}
          className={styles.input}
          value={value === null ? NOT_SET : String(value)}
          onChange={(event) =>
            onChange(event.target.value === NOT_SET ? null : event.target.value === 'true')
          }
        >
          {!spec.required && <option value={NOT_SET}>(not set)</option>}
          <option value="true">true</option>
          <option value="false">false</option>
        </select>
      );
      break;
    case 'enum':
      input = (
        <select
          {...common}
          className={error ? styles.inputError : styles.input}
          value={text}
          onChange={(event) => onChange(event.target.value)}
        >
          <option value={NOT_SET}>{spec.required ? '(choose one)' : '(not set)'}</option>
          {spec.options.map((option, index) => (
            <option key={index} value={String(index)}>
              {optionLabel(option)}
            </option>
          ))}
        </select>
      );
      break;
    case 'json':
      input = (
        <textarea
          {...common}
          className={error ? styles.jsonError : styles.json}
          value={text}
          spellCheck={false}
          placeholder="JSON"
          rows={4}
          onChange={(event) => onChange(event.target.value)}
        />
      );
      break;
    case 'array': {
      const items = Array.isArray(value) ? value : [];
      return (
        <fieldset className={styles.group}>
          <GroupHeading
            label={shownLabel}
            required={spec.required}
            description={spec.description}
          />
          {items.map((item, index) => (
            <div className={styles.itemRow} key={index}>
              <SchemaField
                spec={spec.item}
                value={item}
                path={`${path}[${index}]`}
                label={`${shownLabel} ${index + 1}`}
                errors={errors}
                onChange={(next) => onChange(items.map((old, i) => (i === index ? next : old)))}
              />
              <button
                type="button"
                className={styles.iconButton}
                aria-label={`Remove ${shownLabel} ${index + 1}`}
                onClick={() => onChange(items.filter((_, i) => i !== index))}
              >
                <X size={14} />
              </button>
            </div>
          ))}
          <button
            type="button"
            className={styles.addButton}
            onClick={() => onChange([...items, emptyItem(spec.item)])}
          >
            <Plus size={14} />
            Add to {shownLabel}
          </button>
        </fieldset>
      );
    }
    case 'object': {
      const record =
        value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
      const fields = spec.fields.map((field) => (
        <SchemaField
          key={field.name}
          spec={field}
          value={record[field.name] ?? null}
          path={path === '' ? field.name : `${path}.${field.name}`}
          errors={errors}
          onChange={(next) => onChange({ ...record, [field.name]: next })}
        />
      ));
      if (path === '') return <>{fields}</>;
      return (
        <fieldset className={styles.group}>
          <GroupHeading
            label={shownLabel}
            required={spec.required}
            description={spec.description}
          />
          {fields}
        </fieldset>
      );
    }
  }
  return (
    <div className={styles.field}>
      <Label htmlFor={id} spec={spec} label={shownLabel || 'Arguments (JSON)'} />
      {input}
      {error ? (
        <p className={styles.error} id={`${id}-error`} role="alert">
          {error.message}
        </p>
      ) : (
        spec.description && (
          <p className={styles.hint} id={`${id}-hint`}>
            {spec.description}
          </p>
        )
      )}
    </div>
  );
}

// The legend of an array's or an object's group: its name, a mark when required, and its hint.
function GroupHeading({
  label,
  required,
  description,
}: {
  label: string;
  required?: boolean;
  description?: string;
}) {
  return (
    <>
      <legend className={styles.label}>
        {label}
        {required && (
          <span className={styles.required} aria-hidden="true">
            *
          </span>
        )}
      </legend>
      {description && <p className={styles.hint}>{description}</p>}
    </>
  );
}
