// Pop-up of reply variants ("main"); placeholder until the pop-up is built.
import '../../styles.css';
import { exposeServiceForTests } from '../../service/test-hook';

exposeServiceForTests();

export default function Popup() {
  return <main data-page="popup" />;
}
