import { ArrowLeft, Play, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { callServerTool, cancelServerToolCall } from '../../services/serverFeatures';
import { isMethodNotFound } from '../../services/sidecarErrors';
import type { ToolView } from './featureLists';
import { SchemaField } from './SchemaFields';
import {
  argumentsFrom,
  formSpec,
  initialValues,
  type FieldError,
  type FormValue,
} from './schemaForm';
import { failureText } from './serverControl';
import { ToolResultView } from './ToolResultView';
import panel from './ServerPanel.module.css';
import styles from './TryTool.module.css';

// The agent's answer to a call that was cancelled.
const CANCELLED = -32800;

let callCount = 0;
/** A call id unique on this page's link. */
function newCallId(): string {
  callCount += 1;
  return `panel-${Date.now().toString(36)}-${callCount}`;
}

type Outcome =
  { kind: 'answer'; result: unknown; durationMs: number } | { kind: 'failed'; message: string };

function failureMessage(failure: unknown): string {
  if ((failure as { code?: unknown } | null)?.code === CANCELLED) return 'The call was cancelled.';
  if (isMethodNotFound(failure))
    return 'This agent cannot call tools from the app: update the app.';
  return failureText(failure);
}

export interface TryToolProps {
  serverId: string;
  tool: ToolView;
  onBack: () => void;
}

/** A form for one tool's arguments, a call with them, and its answer. */
export function TryTool({ serverId, tool, onBack }: TryToolProps) {
  const spec = useMemo(() => formSpec(tool.inputSchema), [tool.inputSchema]);
  const [values, setValues] = useState<FormValue>(() => initialValues(spec, tool.inputSchema));
  const [errors, setErrors] = useState<FieldError[]>([]);
  const [inFlight, setInFlight] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const inFlightRef = useRef<string | null>(null);

  // A call still running when the form goes away is cancelled: nobody would see its answer.
  useEffect(
    () => () => {
      if (inFlightRef.current) void cancelServerToolCall(inFlightRef.current).catch(() => {});
    },
    [],
  );

  const call = () => {
    const built = argumentsFrom(spec, values);
    if (!built.ok) {
      setErrors(built.errors);
      return;
    }
    setErrors([]);
    setOutcome(null);
    const callId = newCallId();
    inFlightRef.current = callId;
    setInFlight(callId);
    const started = performance.now();
    callServerTool(serverId, tool.name, built.arguments, callId)
      .then(
        (answer) =>
          setOutcome({
            kind: 'answer',
            result: answer.result,
            durationMs: answer.durationMs ?? Math.round(performance.now() - started),
          }),
        (failure: unknown) => setOutcome({ kind: 'failed', message: failureMessage(failure) }),
      )
      .finally(() => {
        if (inFlightRef.current === callId) inFlightRef.current = null;
        setInFlight((current) => (current === callId ? null : current));
      });
  };

  const cancel = () => {
    if (inFlight) void cancelServerToolCall(inFlight).catch(() => {});
  };

  return (
    <div className={styles.tryTool}>
      <div className={styles.head}>
        <button type="button" className={panel.control} onClick={onBack}>
          <ArrowLeft size={16} />
          All tools
        </button>
        <code className={panel.itemName}>{tool.name}</code>
        {tool.title && <span className={panel.itemTitle}>{tool.title}</span>}
      </div>
      {tool.description && <p className={styles.hint}>{tool.description}</p>}
      <form
        className={styles.form}
        aria-label={`Arguments of ${tool.name}`}
        onSubmit={(event) => {
          event.preventDefault();
          if (!inFlight) call();
        }}
      >
        <SchemaField spec={spec} value={values} path="" errors={errors} onChange={setValues} />
        {spec.kind === 'object' && spec.fields.length === 0 && (
          <p className={styles.hint}>This tool takes no arguments.</p>
        )}
        <div className={styles.actions}>
          <button type="submit" className={styles.callButton} disabled={inFlight !== null}>
            <Play size={16} />
            Call
          </button>
          {inFlight && (
            <button type="button" className={panel.control} onClick={cancel}>
              <X size={16} />
              Cancel call
            </button>
          )}
          {inFlight && (
            <span className={styles.hint} role="status">
              Calling…
            </span>
          )}
        </div>
        {errors.length > 0 && (
          <p className={styles.error} role="alert">
            Fix {errors.length === 1 ? 'this field' : 'these fields'} first:{' '}
            {errors.map((e) => `${e.path}: ${e.message}`).join('; ')}
          </p>
        )}
      </form>
      {outcome?.kind === 'failed' && (
        <p className={styles.error} role="alert">
          {outcome.message}
        </p>
      )}
      {outcome?.kind === 'answer' && (
        <section aria-label="Result">
          <p className={styles.hint}>Answered in {outcome.durationMs} ms</p>
          <ToolResultView result={outcome.result} />
        </section>
      )}
    </div>
  );
}
