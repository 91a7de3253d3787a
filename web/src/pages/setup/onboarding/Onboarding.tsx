// The first-run guide of the settings window.
import type { Role } from '../../../personal/profile';

export interface OnboardingProps {
  accessOnly: boolean;
  roles: readonly Role[];
  onFinish: (autostart: boolean | null) => Promise<void>;
}

export default function Onboarding(_props: OnboardingProps) {
  return <div className="st-page" data-guide />;
}
